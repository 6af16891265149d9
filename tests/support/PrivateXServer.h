#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/HelperProcess.h"

// Xlib's display, declared here so that Xlib's macros stay out of the tests' headers.
struct _XDisplay;

namespace marv::testsupport {

// An X server of the test's own (Xvfb) with openbox, for tests that need a screen layout of their
// own: a size, and RandR monitors dividing the screen. The server forgets a client's monitors
// when that client disconnects, so this object keeps the connection that set them open for its
// whole life. Stops both processes when destroyed.
class PrivateXServer {
public:
    struct Monitor {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool primary = false;
    };

    // Starts Xvfb with one screen of width x height, sets the monitors (none: the server's own
    // single monitor), starts openbox and waits until it manages the screen. Null when Xvfb or
    // openbox cannot be started or the deadline passes.
    static std::unique_ptr<PrivateXServer> start(
        int width, int height, const std::vector<Monitor>& monitors,
        std::chrono::milliseconds deadline = std::chrono::seconds(30));
    ~PrivateXServer();

    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Sets a RandR monitor named `name` from the given connection, which owns it from then on
    // (the server forgets it when that connection closes). A primary one takes the server's one
    // output, which retires the monitor that the server makes for that output by itself.
    static void setMonitor(_XDisplay* display, const std::string& name, const Monitor& monitor);

    // ":n", for DISPLAY.
    const std::string& displayName() const { return displayName_; }

private:
    PrivateXServer() = default;

    std::string displayName_;
    support::HelperProcess xvfb_;
    support::HelperProcess openbox_;
    // The monitors' owner (a Display*, kept opaque here so that Xlib's macros stay out of the
    // tests' headers).
    void* display_ = nullptr;
};

}  // namespace marv::testsupport
