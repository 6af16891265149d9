#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <string>

namespace marv::platform::x11 {

// One Xlib connection shared by the X11 implementations and by the images they hand out. Xlib is
// not made thread-safe (XInitThreads must precede every other Xlib call of the process, which a
// library cannot promise), so every use of display() happens under lock(). The mutex is
// recursive because shared-memory segments detach themselves under it when their last image is
// dropped, which can happen while the window server already holds it.
class X11Connection {
public:
    // Opens the named display (DISPLAY when empty). Null when it cannot be opened.
    static std::shared_ptr<X11Connection> open(const std::string& displayName = {});
    ~X11Connection();

    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    std::unique_lock<std::recursive_mutex> lock() const {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }

private:
    explicit X11Connection(Display* display) : display_(display) {}

    Display* display_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace marv::platform::x11
