#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "shell/X11ShellTools.h"
#include "support/SpinEventLoop.h"

namespace marv::shell {
namespace {

// The real application started as under a Wayland session (whose compositor is not there): it
// must still come up on the X display, since everything it does needs X11.
TEST(WaylandSessionTest, RunsOnTheX11Platform) {
    if (qgetenv("DISPLAY").isEmpty()) {
        GTEST_SKIP() << "no X display";
    }
    const struct {
        const char* name;
        const char* platform;  // QT_QPA_PLATFORM, null: unset
    } cases[] = {{"platform left to Qt", nullptr}, {"Wayland platform asked for", "wayland"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A private temporary folder: the single-instance socket lives there.
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("marv-no-compositor"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (c.platform) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromUtf8(c.platform));
        }
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(MARV_APP_PATH), {});
        ASSERT_TRUE(app.waitForStarted());
        QByteArray out;
        const bool waiting = support::spinUntil(
            [&] {
                out += app.readAllStandardOutput();
                return out.contains("\n") || app.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(30));
        EXPECT_TRUE(waiting);
        EXPECT_EQ(app.state(), QProcess::Running) << out.toStdString();
        // Its windows (the popover open at launch) are X11 clients of this display.
        EXPECT_TRUE(support::spinUntil(
            [&] { return x11tools::clientsOfProcess(static_cast<long>(app.processId())) > 0; },
            std::chrono::seconds(30)));
        app.kill();
        app.waitForFinished();
    }
}

}  // namespace
}  // namespace marv::shell
