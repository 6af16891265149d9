#pragma once

#include <cstdint>
#include <memory>

namespace marv::platform {

// The running applications of the desktop session, by process id. Every operation is safe from
// any thread; the session driver calls them on the main queue.
class Workspace {
public:
    virtual ~Workspace() = default;

    // True when a process with this id exists.
    virtual bool isApplicationRunning(std::int64_t pid) = 0;

    // Brings every window of the process to the front through the window manager: minimised
    // windows come back, all are raised, and the one that was frontmost gets the focus. Windows
    // of other processes are left where they are (only stacked below).
    virtual void activateApplication(std::int64_t pid) = 0;

    // Brings one window to the front through the window manager (back from minimised, raised,
    // focused) and leaves every other window where it is, those of its own process included.
    virtual void activateWindow(std::uint32_t window) = 0;

    // The installed workspace. Throws std::logic_error when none has been installed.
    static std::shared_ptr<Workspace> get();
    static void install(std::shared_ptr<Workspace> workspace);
};

}  // namespace marv::platform
