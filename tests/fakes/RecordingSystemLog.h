#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemLog.h"

namespace marv::fakes {

// A system log that keeps every line written to it, for tests that assert what reaches the log.
// Safe from any thread.
class RecordingSystemLog : public platform::SystemLog {
public:
    void write(platform::SystemLogPriority, std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace marv::fakes
