#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace marv::platform {

// A point of posted pointer events: the window list's global space (WindowBounds), pixels on X,
// origin at the top-left corner of the X screen (the main screen's top-left corner), y downwards.
// Fractions are rounded to the nearest pixel by the poster.
struct EventPoint {
    double x = 0;
    double y = 0;

    bool operator==(const EventPoint&) const = default;
};

// Posts synthetic pointer and keyboard input as if it came from the local devices. Every
// operation returns false when nothing could be posted (no display, no keycode for the keysym).
// Safe from any thread; the injection calls it on the main queue.
class EventPoster {
public:
    virtual ~EventPoster() = default;

    // Moves the pointer with no button held.
    virtual bool mouseMove(EventPoint point) = 0;
    // Moves the pointer while the left button is held (a drag).
    virtual bool leftDrag(EventPoint point) = 0;
    // Left and right button presses and releases; the pointer moves to the point first.
    virtual bool leftDown(EventPoint point) = 0;
    virtual bool leftUp(EventPoint point) = 0;
    virtual bool rightDown(EventPoint point) = 0;
    virtual bool rightUp(EventPoint point) = 0;

    // One key by X keysym (XK_a is 0x61, XK_Return 0xff0d...), at the keycode that the current
    // keyboard map gives it. A key pressed and never released repeats without end on X, so a
    // caller that posts keyDown owns the matching keyUp.
    virtual bool keyDown(std::uint32_t keysym) = 0;
    virtual bool keyUp(std::uint32_t keysym) = 0;
    // keyDown then keyUp of the same keysym. The release is posted whenever the press was, so
    // this never leaves a key held.
    virtual bool keyPress(std::uint32_t keysym) = 0;

    // The same by macOS virtual key code (ANSI layout), translated by keysymForMacKeyCode.
    // A code with no keysym posts nothing and returns false.
    bool keyDownMac(std::int64_t macKeyCode);
    bool keyUpMac(std::int64_t macKeyCode);
    bool keyPressMac(std::int64_t macKeyCode);

    // The X keysym of a macOS virtual key code of the ANSI keyboard layout; none for a code
    // outside 0..65535 or one that no key of that layout has (the ISO section key 10, fn 63...).
    static std::optional<std::uint32_t> keysymForMacKeyCode(std::int64_t macKeyCode);
    // The X keysym of a Windows virtual-key code as browsers report it (KeyboardEvent.keyCode,
    // with Firefox's own codes for ";", "=" and "-"): letters, digits, punctuation, navigation
    // and editing keys, F1-F24, the keypad and the modifiers (left-hand keysym for the codes
    // that do not tell the sides apart). None for a code that names no key.
    static std::optional<std::uint32_t> keysymForPcKeyCode(std::int64_t pcKeyCode);

    // The installed poster. Throws std::logic_error when none has been installed.
    static std::shared_ptr<EventPoster> get();
    // Installed once by the program entry (or by a test fixture, which may replace it).
    static void install(std::shared_ptr<EventPoster> poster);
};

}  // namespace marv::platform
