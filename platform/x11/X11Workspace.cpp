#include "platform/x11/X11Workspace.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <cerrno>
#include <vector>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"

namespace marv::platform::x11 {

namespace {
// _NET_ACTIVE_WINDOW's source indication for a pager: window managers that refuse focus stealing
// from applications still honour a request made on the user's behalf.
constexpr long kSourcePager = 2;
}  // namespace

std::shared_ptr<X11Workspace> X11Workspace::create(std::shared_ptr<WindowServer> windows,
                                                   const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection || !windows) {
        return nullptr;
    }
    return std::shared_ptr<X11Workspace>(
        new X11Workspace(std::move(windows), std::move(connection)));
}

X11Workspace::X11Workspace(std::shared_ptr<WindowServer> windows,
                           std::shared_ptr<X11Connection> connection)
    : windows_(std::move(windows)), connection_(std::move(connection)) {}

bool X11Workspace::isApplicationRunning(std::int64_t pid) {
    if (pid <= 0 || pid > INT32_MAX) {
        return false;
    }
    // EPERM: the process exists but belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void X11Workspace::activateApplication(std::int64_t pid) {
    // Front to back; minimised windows are listed too.
    std::vector<std::uint32_t> owned;
    for (const auto& info : windows_->windowList({})) {
        if (info.ownerPid && *info.ownerPid == pid) {
            owned.push_back(info.number);
        }
    }
    if (owned.empty()) {
        return;
    }
    // Back to front, so that the frontmost window is activated last and ends on top with the
    // focus.
    requestActivation(std::vector<std::uint32_t>(owned.rbegin(), owned.rend()));
}

void X11Workspace::activateWindow(std::uint32_t window) {
    if (window == 0) {
        return;
    }
    requestActivation({window});
}

void X11Workspace::requestActivation(const std::vector<std::uint32_t>& windows) {
    auto lock = connection_->lock();
    Display* display = connection_->display();
    X11ErrorTrap trap(display);
    const Window root = DefaultRootWindow(display);
    const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    for (const std::uint32_t window : windows) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = activeWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = kSourcePager;
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = None;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    // A window that vanished meanwhile fails softly.
    trap.ok();
}

}  // namespace marv::platform::x11
