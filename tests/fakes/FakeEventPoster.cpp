/*
 * Records each pointer or key call as one Event holding its kind and either its point or its
 * keysym, and always reports success. The record helper takes the mutex for a single append.
 * events() returns a copy, so a test reads a snapshot while posting goes on.
 */
#include "fakes/FakeEventPoster.h"

#include <utility>

namespace marv::fakes {

bool FakeEventPoster::mouseMove(platform::EventPoint point) {
    return record({Kind::MouseMove, point, 0});
}

bool FakeEventPoster::leftDrag(platform::EventPoint point) {
    return record({Kind::LeftDrag, point, 0});
}

bool FakeEventPoster::leftDown(platform::EventPoint point) {
    return record({Kind::LeftDown, point, 0});
}

bool FakeEventPoster::leftUp(platform::EventPoint point) {
    return record({Kind::LeftUp, point, 0});
}

bool FakeEventPoster::rightDown(platform::EventPoint point) {
    return record({Kind::RightDown, point, 0});
}

bool FakeEventPoster::rightUp(platform::EventPoint point) {
    return record({Kind::RightUp, point, 0});
}

bool FakeEventPoster::keyDown(std::uint32_t keysym) {
    // Key events leave the point default-constructed, which the defaulted Event comparison then
    // checks.
    return record({Kind::KeyDown, {}, keysym});
}

bool FakeEventPoster::keyUp(std::uint32_t keysym) {
    return record({Kind::KeyUp, {}, keysym});
}

bool FakeEventPoster::keyPress(std::uint32_t keysym) {
    // Both events are appended under one lock, so no event from another thread can land between
    // the down and the up.
    std::lock_guard lock(mutex_);
    events_.push_back({Kind::KeyDown, {}, keysym});
    events_.push_back({Kind::KeyUp, {}, keysym});
    return true;
}

std::vector<FakeEventPoster::Event> FakeEventPoster::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void FakeEventPoster::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

bool FakeEventPoster::record(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return true;
}

}  // namespace marv::fakes
