#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include "rtc/ConnectionTexts.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"

// Small pieces shared by the webrtcbin glue of rtc/gst: element creation, the steady clock in
// milliseconds, and the guard that keeps exceptions out of GStreamer's C callbacks.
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

}  // namespace marv::rtc::gst
