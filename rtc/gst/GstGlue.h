#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include "rtc/ConnectionTexts.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"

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

// Small pieces shared by the webrtcbin glue of rtc/gst: element creation, the steady clock in
// milliseconds, the guard that keeps exceptions out of GStreamer's C callbacks, and the
// hand-over of a callback's context.
namespace marv::rtc::gst {

inline GstElement* makeElement(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element) {
        throw Exception(Log::format(ConnectionTexts::kElementMissing, {factory}));
    }
    return element;
}

inline std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs a GStreamer-thread callback body so that no exception crosses into C.
template <typename F>
void guarded(F&& body) noexcept {
    try {
        body();
    } catch (...) {
        Log::error(ConnectionTexts::kLogTag, std::string(ConnectionTexts::kCallbackFailed),
                   std::current_exception());
    }
}

// A context object of ours given to GStreamer (a promise's or a signal's user data) reaches the
// thread that calls back through GLib's and GStreamer's futex-based locks, which
// ThreadSanitizer cannot see. handOver() after the object is filled in and takeOver() in the
// callback before it is read tell it of that hand-over; without the sanitizer they do nothing.
inline void handOver(void* context) {
#ifdef MARV_UNDER_TSAN
    __tsan_release(context);
#else
    (void)context;
#endif
}

inline void takeOver(void* context) {
#ifdef MARV_UNDER_TSAN
    __tsan_acquire(context);
#else
    (void)context;
#endif
}

}  // namespace marv::rtc::gst
