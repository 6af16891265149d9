#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

namespace marv::support {

// How much longer than usual a test may wait for something to happen. A build that slows every
// lock and atomic (ThreadSanitizer) sets MARV_TEST_TIME_SCALE, a factor of at least 1; otherwise
// it is 1. Only deadlines scale: the system's own rules (a 30 s connect timeout, a 15 s
// dead-stream rule) keep their durations, and a test that checks them keeps its lower bounds.
inline double timeScale() {
    static const double scale = [] {
        const char* text = std::getenv("MARV_TEST_TIME_SCALE");
        if (!text) {
            return 1.0;
        }
        try {
            const double value = std::stod(text);
            return value >= 1.0 ? value : 1.0;
        } catch (...) {
            return 1.0;
        }
    }();
    return scale;
}

// A deadline stretched by timeScale().
inline std::chrono::milliseconds scaled(std::chrono::milliseconds deadline) {
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
        static_cast<double>(deadline.count()) * timeScale()));
}

}  // namespace marv::support
