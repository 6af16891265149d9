/*
 * Declares the recording poster and the Event value it stores. Tests build expected events with
 * pointer() and key() and compare them with the recorded list.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/EventPoster.h"

namespace marv::fakes {

// An event poster that records what it was asked to post, in order. Safe from any thread.
class FakeEventPoster : public platform::EventPoster {
public:
    enum class Kind { MouseMove, LeftDrag, LeftDown, LeftUp, RightDown, RightUp, KeyDown, KeyUp };

    struct Event {
        Kind kind = Kind::MouseMove;
        // Pointer events only.
        platform::EventPoint point;
        // Key events only.
        std::uint32_t keysym = 0;

        // Compares kind, point and keysym together, so an expected key event must also leave point
        // at its default.
        bool operator==(const Event&) const = default;
    };

    // Sets keysym to 0, matching what the pointer overrides record.
    static Event pointer(Kind kind, double x, double y) { return Event{kind, {x, y}, 0}; }
    // Leaves the point at its default, matching what keyDown and keyUp record.
    static Event key(Kind kind, std::uint32_t keysym) { return Event{kind, {}, keysym}; }

    bool mouseMove(platform::EventPoint point) override;
    bool leftDrag(platform::EventPoint point) override;
    bool leftDown(platform::EventPoint point) override;
    bool leftUp(platform::EventPoint point) override;
    bool rightDown(platform::EventPoint point) override;
    bool rightUp(platform::EventPoint point) override;
    bool keyDown(std::uint32_t keysym) override;
    bool keyUp(std::uint32_t keysym) override;
    bool keyPress(std::uint32_t keysym) override;

    std::vector<Event> events() const;
    void clear();

private:
    bool record(Event event);

    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace marv::fakes
