#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "rtc/LogEvent.h"

namespace marv::rtc {

// Base of the log facility's providers: a minimum level (Info unless given) and an optional
// filter. The facility calls doLog for every event that passes both.
// Runs on: the thread that writes the log event.
class LogProvider {
public:
    using Filter = std::function<bool(const LogEvent&)>;

    explicit LogProvider(LogLevel level = LogLevel::Info) : level_(level) {}
    virtual ~LogProvider() = default;

    LogLevel level() const { return level_.load(); }
    void setLevel(LogLevel level) { level_.store(level); }
    void setFilter(Filter filter);

    bool accepts(const LogEvent& event) const;
    virtual void doLog(const LogEvent& event) = 0;

private:
    std::atomic<LogLevel> level_;
    mutable std::mutex filterMutex_;
    std::shared_ptr<const Filter> filter_;
};

}  // namespace marv::rtc
