#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/LogProvider.h"

namespace marv::rtc {

// The media stack's process-wide log facility. With no provider installed, events go nowhere.
// Providers are called on the writing thread, outside any lock of the facility.
class Log {
public:
    // Replaces every provider by the given one (none clears them all).
    static void setProvider(std::shared_ptr<LogProvider> provider);
    static void addProvider(std::shared_ptr<LogProvider> provider);
    static void removeProviders();
    static std::vector<std::shared_ptr<LogProvider>> providers();

    static void write(LogEvent event);
    static void write(LogLevel level, std::string_view tag, std::string message,
                      std::exception_ptr exception = nullptr);

    static void verbose(std::string_view tag, std::string message);
    static void debug(std::string_view tag, std::string message);
    static void info(std::string_view tag, std::string message);
    static void warn(std::string_view tag, std::string message);
    static void error(std::string_view tag, std::string message,
                      std::exception_ptr exception = nullptr);
};

}  // namespace marv::rtc
