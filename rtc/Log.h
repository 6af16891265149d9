#pragma once

#include <exception>
#include <initializer_list>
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

    // Fills "{0}", "{1}"... of a log text with the arguments in one pass over the text: what an
    // argument holds (a peer's text may hold "{1}") is never read as a placeholder. A placeholder
    // without an argument stays as it is.
    static std::string format(std::string_view text, std::initializer_list<std::string_view> args);

    // At most this many bytes of a text from outside reach a log line.
    static constexpr std::size_t excerptBytes = 120;
    // A text from outside (a peer's description, a member's identifier) as a log line may carry
    // it: at most `excerptBytes` bytes, cut before a UTF-8 sequence rather than inside one, then
    // "... (N bytes)" when cut; control characters become "?" so the text cannot start lines of
    // its own.
    static std::string excerpt(std::string_view text);
};

}  // namespace marv::rtc
