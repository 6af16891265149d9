#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace marv::rtc::gst {

// Where a connection's own work runs: posted tasks in order, delayed tasks when they fall due, on
// one thread. The stack's event thread (SerialExecutor) in the product; a test may drive a virtual
// clock instead.
// Runs on: a media-stack thread (the queue's own).
class EventQueue {
public:
    using Task = std::function<void()>;

    virtual ~EventQueue() = default;

    virtual void post(Task task) = 0;
    // Returns an id for cancel(); cancelling a task that ran or was cancelled does nothing.
    virtual std::uint64_t postDelayed(std::chrono::milliseconds delay, Task task) = 0;
    virtual void cancel(std::uint64_t id) = 0;
    // Milliseconds of the clock the delays run on (steady, with an arbitrary origin).
    virtual std::int64_t nowMs() const = 0;
};

// A task that runs `work` for `part` of a connection with the connection (`owner`) held, so that
// the part's hooks may use the connection's members, and does nothing once either is gone.
template <typename Owner, typename Part>
EventQueue::Task whileOwned(std::weak_ptr<Owner> owner, std::weak_ptr<Part> part,
                            std::function<void(Part&)> work) {
    return [owner = std::move(owner), part = std::move(part), work = std::move(work)] {
        auto keep = owner.lock();
        auto target = part.lock();
        if (keep && target) {
            work(*target);
        }
    };
}

}  // namespace marv::rtc::gst
