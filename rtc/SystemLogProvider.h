#pragma once

#include "rtc/LogProvider.h"

namespace marv::rtc {

// The stack's own provider that writes each event as one line to the system log:
// "[LEVEL] tag: message" and, when an exception is attached, " (exception text)".
// Runs on: the thread that writes the log event.
class SystemLogProvider : public LogProvider {
public:
    explicit SystemLogProvider(LogLevel level = LogLevel::Info) : LogProvider(level) {}
    void doLog(const LogEvent& event) override;
};

}  // namespace marv::rtc
