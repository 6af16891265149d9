#pragma once

#include <string_view>

namespace marv::rtc {

// The media stack's log levels. A provider receives the events at or above its level.
enum class LogLevel { Verbose = 1, Debug = 2, Info = 3, Warn = 4, Error = 5, Fatal = 6, None = 7 };

std::string_view toString(LogLevel level);

}  // namespace marv::rtc
