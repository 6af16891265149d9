#pragma once

#include <any>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace marv::rtc {

// A callback object that fills a nullable event slot: an ordered list of actions, each taking no
// arguments or two object arguments. invoke() runs only the no-argument actions, invoke(a, b) only
// the two-argument ones, in insertion order. Return values are not used.
//
// Runs on: whatever thread the slot's owner invokes it on.
class EventCallback {
public:
    using Action = std::function<void()>;
    using Action2 = std::function<void(const std::any&, const std::any&)>;

    explicit EventCallback(Action action);
    explicit EventCallback(Action2 action);

    static std::shared_ptr<EventCallback> make(Action action);
    static std::shared_ptr<EventCallback> make(Action2 action);

    void add(Action action);
    void add(Action2 action);

    void invoke() const;
    void invoke(const std::any& first, const std::any& second) const;

private:
    std::vector<std::variant<Action, Action2>> actions_;
};

using EventCallbackPtr = std::shared_ptr<EventCallback>;

}  // namespace marv::rtc
