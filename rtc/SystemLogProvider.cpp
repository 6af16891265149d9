/*
 * Formats one log event as a single line and writes it to the platform system log, at a priority
 * mapped from the event's level.
 */
#include "rtc/SystemLogProvider.h"

#include "platform/SystemLog.h"
#include "rtc/Exception.h"

namespace marv::rtc {

void SystemLogProvider::doLog(const LogEvent& event) {
    std::string line = "[" + std::string(toString(event.level)) + "] ";
    if (!event.tag.empty()) {
        line += event.tag + ": ";
    }
    line += event.message;
    if (event.exception) {
        line += " (" + Exception::describe(event.exception) + ")";
    }
    auto priority = platform::SystemLogPriority::Debug;
    // Verbose and Debug share the Debug priority and Warn maps to Warning. Every other level falls
    // through to Error.
    switch (event.level) {
        case LogLevel::Verbose:
        case LogLevel::Debug: priority = platform::SystemLogPriority::Debug; break;
        case LogLevel::Info: priority = platform::SystemLogPriority::Info; break;
        case LogLevel::Warn: priority = platform::SystemLogPriority::Warning; break;
        default: priority = platform::SystemLogPriority::Error; break;
    }
    platform::SystemLog::get()->write(priority, line);
}

}  // namespace marv::rtc
