#include "platform/qt/QtDesktopServices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

namespace marv::platform::qt {

bool QtDesktopServices::openUrl(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void QtDesktopServices::terminate() {
    // exit() ends the running event loop once control returns to it.
    QCoreApplication::exit(0);
}

}  // namespace marv::platform::qt
