#pragma once

#include <chrono>
#include <iostream>
#include <mutex>
#include <string>

#include "rtc/Exception.h"
#include "rtc/LogEvent.h"
#include "rtc/LogProvider.h"

namespace marv::support {

// The media stack's warnings and errors on standard error, for the helper processes of the
// browser and end-to-end tests: a failed run's log says why a connection failed, with the
// steady-clock milliseconds to set against the other processes' timelines. Lines are written
// whole under `lock`, which the process's own standard-output writer may share.
// Runs on: the thread that writes the log event.
class StandardErrorLog : public rtc::LogProvider {
public:
    StandardErrorLog(std::string label, std::mutex& lock)
        : rtc::LogProvider(rtc::LogLevel::Warn), label_(std::move(label)), lock_(lock) {}

    void doLog(const rtc::LogEvent& event) override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        std::string line = "[" + label_ + " " + std::to_string(ms) + "] " +
                           std::string(rtc::toString(event.level)) + " " + event.tag + ": " +
                           event.message;
        if (event.exception) {
            line += " (" + rtc::Exception::describe(event.exception) + ")";
        }
        std::lock_guard guard(lock_);
        std::cerr << line << std::endl;
    }

private:
    const std::string label_;
    std::mutex& lock_;
};

}  // namespace marv::support
