#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/HandOver.h"
#include "rtc/ConnectionTexts.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"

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

// A context object of ours given to GStreamer (a promise's, a signal's or a probe's user data)
// reaches the thread that calls back through GLib's and GStreamer's futex-based locks, which
// ThreadSanitizer cannot see: handOver() after the object is filled in, a HandOverScope over the
// callback's use of it, and takeOver() in its destroy notify declare those hand-overs.
using platform::handOver;
using platform::HandOverScope;
using platform::takeOver;

}  // namespace marv::rtc::gst
