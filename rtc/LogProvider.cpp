/*
 * Names the log levels and decides for each event whether a provider takes it: the level is
 * checked first, then the optional filter, whose pointer is swapped under a mutex.
 */
#include "rtc/LogProvider.h"

namespace marv::rtc {

std::string_view toString(LogLevel level) {
    switch (level) {
        case LogLevel::Verbose: return "VERBOSE";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Fatal: return "FATAL";
        case LogLevel::None: return "NONE";
    }
    return "UNKNOWN";
}

void LogProvider::setFilter(Filter filter) {
    std::lock_guard lock(filterMutex_);
    filter_ = filter ? std::make_shared<const Filter>(std::move(filter)) : nullptr;
}

bool LogProvider::accepts(const LogEvent& event) const {
    // A provider set to None accepts nothing, since every other level is below it.
    if (event.level == LogLevel::None || event.level < level()) {
        return false;
    }
    std::shared_ptr<const Filter> filter;
    {
        std::lock_guard lock(filterMutex_);
        // The filter is called outside the lock, so a slow filter never holds up setFilter, and a
        // replaced filter lives until this call ends.
        filter = filter_;
    }
    return !filter || (*filter)(event);
}

}  // namespace marv::rtc
