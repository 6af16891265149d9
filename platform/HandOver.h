#pragma once

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define MARV_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MARV_UNDER_TSAN 1
#endif
#endif
#ifdef MARV_UNDER_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace marv::platform {

// Data of ours that reaches another thread through a library's own queue or lock (GLib's and
// GStreamer's, Qt's event queues and its blocking calls) crosses futex-based locks compiled
// without ThreadSanitizer, which it cannot see, so every such hand-over would look like a race.
// handOver(channel) on the sending side after the data is written, and takeOver(channel) on the
// receiving side before it is read, declare that edge to it; the channel is any address both
// sides agree on (the context object, or the queue's receiver, which then stands for the
// library's lock). Without the sanitizer they do nothing.
inline void handOver(const void* channel) {
#ifdef MARV_UNDER_TSAN
    __tsan_release(const_cast<void*>(channel));
#else
    (void)channel;
#endif
}

inline void takeOver(const void* channel) {
#ifdef MARV_UNDER_TSAN
    __tsan_acquire(const_cast<void*>(channel));
#else
    (void)channel;
#endif
}

// A callback's use of what a channel carries: taken over for the scope and handed back at its
// end, so that whichever thread uses or frees the data next (a later callback, a destroy notify,
// the caller of a blocking call) is ordered after this use.
class HandOverScope {
public:
    explicit HandOverScope(const void* channel) : channel_(channel) { takeOver(channel_); }
    ~HandOverScope() { handOver(channel_); }
    HandOverScope(const HandOverScope&) = delete;
    HandOverScope& operator=(const HandOverScope&) = delete;

private:
    const void* channel_;
};

// A task that a library's queue carries to another thread and runs there (Qt's invokeMethod):
// the library stores the task past our last write and hands it over under a lock the sanitizer
// cannot see. The task hands itself over once moved into the library's storage, and is taken
// over where it runs and where it is destroyed (a queue may drop it unrun). A blocking call's
// way back (the caller reading what the task wrote) needs a hand-over of its own.
template <typename F>
class HandedOver {
public:
    explicit HandedOver(F task) : task_(std::move(task)) { handOver(this); }
    HandedOver(HandedOver&& other) noexcept : task_(std::move(other.task_)) { handOver(this); }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { takeOver(this); }

    // Handed back after running: the library may free the task on the thread that posted it
    // (Qt's invokeMethod drops its own reference to the task there, possibly last).
    void operator()() {
        const HandOverScope use(this);
        task_();
    }

private:
    F task_;
};

template <typename F>
HandedOver<F> handedOver(F task) {
    return HandedOver<F>(std::move(task));
}

}  // namespace marv::platform
