/*
 * Keeps actions of both arities in one list. Each invoke overload walks the whole list and runs
 * only the actions of its own arity, skipping empty functions.
 */
#include "rtc/EventCallback.h"

namespace marv::rtc {

EventCallback::EventCallback(Action action) { add(std::move(action)); }
EventCallback::EventCallback(Action2 action) { add(std::move(action)); }

std::shared_ptr<EventCallback> EventCallback::make(Action action) {
    return std::make_shared<EventCallback>(std::move(action));
}

std::shared_ptr<EventCallback> EventCallback::make(Action2 action) {
    return std::make_shared<EventCallback>(std::move(action));
}

void EventCallback::add(Action action) { actions_.emplace_back(std::move(action)); }
void EventCallback::add(Action2 action) { actions_.emplace_back(std::move(action)); }

void EventCallback::invoke() const {
    for (const auto& action : actions_) {
        // An action added as an empty std::function stays in the list but is never called.
        if (const auto* plain = std::get_if<Action>(&action); plain && *plain) {
            (*plain)();
        }
    }
}

// Every two-argument action receives the same pair of values in turn.
void EventCallback::invoke(const std::any& first, const std::any& second) const {
    for (const auto& action : actions_) {
        if (const auto* two = std::get_if<Action2>(&action); two && *two) {
            (*two)(first, second);
        }
    }
}

}  // namespace marv::rtc
