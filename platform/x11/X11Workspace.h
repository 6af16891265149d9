#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/WindowServer.h"
#include "platform/Workspace.h"

namespace marv::platform::x11 {

class X11Connection;

// Running applications on an X display: a process exists when the kernel knows its id; its
// windows are the window server's windows owned by it, activated through the window manager's
// _NET_ACTIVE_WINDOW request (which un-minimises, raises and focuses under EWMH window managers).
class X11Workspace : public Workspace {
public:
    // Null when the display cannot be opened. `windows` lists the windows with their owners.
    static std::shared_ptr<X11Workspace> create(std::shared_ptr<WindowServer> windows,
                                                const std::string& displayName = {});

    bool isApplicationRunning(std::int64_t pid) override;
    void activateApplication(std::int64_t pid) override;
    void activateWindow(std::uint32_t window) override;

private:
    X11Workspace(std::shared_ptr<WindowServer> windows, std::shared_ptr<X11Connection> connection);
    // Sends _NET_ACTIVE_WINDOW for each window, in order; the caller holds the lock.
    void requestActivation(const std::vector<std::uint32_t>& windows);

    std::shared_ptr<WindowServer> windows_;
    std::shared_ptr<X11Connection> connection_;
};

}  // namespace marv::platform::x11
