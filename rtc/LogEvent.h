#pragma once

#include <chrono>
#include <exception>
#include <string>

#include "rtc/LogLevel.h"

namespace marv::rtc {

// One event of the media stack's log.
struct LogEvent {
    LogLevel level = LogLevel::Info;
    std::string tag;
    std::string message;
    std::exception_ptr exception;
    std::chrono::system_clock::time_point timestamp = std::chrono::system_clock::now();
};

}  // namespace marv::rtc
