#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "rtc/gst/EventQueue.h"

namespace marv::rtc::gst {

// The media stack's event thread: one thread that runs posted tasks in order, and delayed tasks
// when they fall due. Every webrtcbin signal is forwarded here so that nothing runs on
// webrtcbin's own thread (which must never block) and every handler of a connection runs
// serialised. A task that throws is logged and dropped. A delay too long for the clock to hold
// leaves the task waiting for ever (until cancelled). The thread is named "marv-media".
// Runs on: a media-stack thread (the executor's own).
class SerialExecutor final : public EventQueue {
public:
    using Clock = std::chrono::steady_clock;

    // The process-wide instance; created on first use, never destroyed (tasks may be posted from
    // GStreamer threads until the process ends).
    static SerialExecutor& shared();

    void post(Task task) override;
    std::uint64_t postDelayed(std::chrono::milliseconds delay, Task task) override;
    void cancel(std::uint64_t id) override;
    std::int64_t nowMs() const override;

private:
    SerialExecutor();
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    // Keyed by (deadline, id) so that tasks due at the same time keep posting order.
    std::map<std::pair<Clock::time_point, std::uint64_t>, Task> tasks_;
    std::map<std::uint64_t, Clock::time_point> deadlines_;
    std::uint64_t nextId_ = 1;
};

}  // namespace marv::rtc::gst
