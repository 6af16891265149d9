#pragma once

#include <X11/Xlib.h>

namespace marv::platform::x11 {

// Catches the X protocol errors of one display for the life of the trap, so that a request on a
// window that vanished meanwhile (an ordinary race with other clients) fails softly instead of
// reaching Xlib's default handler, which ends the process. Errors of other displays go to the
// handler that was installed before. The caller holds the display's lock while the trap lives;
// traps on one display may nest (an inner check also clears what the outer one would see).
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();

    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; true when none of the
    // requests made since the trap was set (or since the last check) failed.
    bool ok();

private:
    Display* display_;
};

}  // namespace marv::platform::x11
