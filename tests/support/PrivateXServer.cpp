#include "support/PrivateXServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "support/PollUntil.h"

namespace marv::testsupport {

namespace {

// A window list held by the root (the window manager's check window, its client list).
std::vector<unsigned long> rootWindows(Display* display, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0,
                       4096, False, XA_WINDOW, &type, &format, &count, &after, &data);
    std::vector<unsigned long> windows;
    if (data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        windows.assign(items, items + count);
    }
    if (data) {
        XFree(data);
    }
    return windows;
}

bool managed(Display* display) {
    return !rootWindows(display, "_NET_SUPPORTING_WM_CHECK").empty();
}

bool inClientList(Display* display, Window window) {
    const auto clients = rootWindows(display, "_NET_CLIENT_LIST");
    return std::find(clients.begin(), clients.end(), window) != clients.end();
}

// openbox sets its check window before it takes windows on, and a window mapped in between stays
// unmanaged for good. A small window is mapped until one shows up in the client list; a server
// is handed out only once its window manager manages what a test maps.
bool takesWindowsOn(Display* display, std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
        const Window probe =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
        XMapWindow(display, probe);
        XSync(display, False);
        const auto tryUntil =
            std::min(until, std::chrono::steady_clock::now() + std::chrono::seconds(2));
        const bool managed =
            support::pollUntil([&] { return inClientList(display, probe); }, tryUntil);
        XDestroyWindow(display, probe);
        XSync(display, False);
        if (managed) {
            // The client list forgets the probe before a test's own windows are looked up.
            support::pollUntil([&] { return !inClientList(display, probe); }, until);
            return true;
        }
    }
    return false;
}

}  // namespace

void PrivateXServer::setMonitor(Display* display, const std::string& name, const Monitor& wanted) {
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    const bool takesOutput = wanted.primary && resources && resources->noutput > 0;
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, takesOutput ? 1 : 0);
    monitor->name = XInternAtom(display, name.c_str(), False);
    monitor->primary = wanted.primary;
    monitor->automatic = False;
    monitor->x = wanted.x;
    monitor->y = wanted.y;
    monitor->width = wanted.width;
    monitor->height = wanted.height;
    // About 96 dots per inch.
    monitor->mwidth = wanted.width * 254 / 960;
    monitor->mheight = wanted.height * 254 / 960;
    if (takesOutput) {
        monitor->outputs[0] = resources->outputs[0];
    }
    XRRSetMonitor(display, root, monitor);
    XFree(monitor);
    if (resources) {
        XRRFreeScreenResources(resources);
    }
}

std::unique_ptr<PrivateXServer> PrivateXServer::start(int width, int height,
                                                      const std::vector<Monitor>& monitors,
                                                      std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::unique_ptr<PrivateXServer> server(new PrivateXServer);
    support::HelperProcess::Options quiet;
    quiet.discardOutput = true;
    // Xvfb writes the display number once it accepts connections.
    const auto number = server->xvfb_.startAndReadLine(
        {"Xvfb", "-displayfd", support::HelperProcess::kReadyFd, "-screen", "0",
         std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
         "+extension", "RANDR", "+extension", "XTEST", "+extension", "Composite"},
        deadline, quiet);
    if (!number) {
        return nullptr;
    }
    server->displayName_ = ":" + *number;
    Display* display = XOpenDisplay(server->displayName_.c_str());
    if (!display) {
        return nullptr;
    }
    server->display_ = display;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        setMonitor(display, "TEST-" + std::to_string(i), monitors[i]);
    }
    XSync(display, False);

    const char* rc = std::getenv("MARV_SOURCE_DIR");
    std::vector<std::string> openbox = {"openbox"};
    if (rc) {
        openbox.push_back("--config-file");
        openbox.push_back(std::string(rc) + "/tests/support/openbox-rc.xml");
    }
    // openbox finds its display in DISPLAY.
    const char* previous = std::getenv("DISPLAY");
    const std::string saved = previous ? previous : "";
    setenv("DISPLAY", server->displayName_.c_str(), 1);
    const bool openboxStarted = server->openbox_.start(openbox, quiet);
    if (previous) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    if (!openboxStarted) {
        return nullptr;
    }
    // Waits on another process: poll the root for the window manager's check window.
    if (!support::pollUntil([&] { return managed(display); }, until)) {
        return nullptr;
    }
    if (!takesWindowsOn(display, until)) {
        return nullptr;
    }
    return server;
}

PrivateXServer::~PrivateXServer() {
    openbox_.stop();
    if (display_) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
    xvfb_.stop();
}

}  // namespace marv::testsupport
