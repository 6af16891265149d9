#pragma once

#include <QApplication>

namespace marv::support {

// The process's QApplication for tests of real widgets, made on first use and kept to the end of
// the process (Qt allows one per process). Uses the display that DISPLAY names.
inline QApplication& widgetsApp() {
    static int argc = 1;
    static char name[] = "marv-widgets-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace marv::support
