/*
 * A workspace whose running process ids are scripted by the test. Each activation of an
 * application or a window is appended in call order, with duplicates kept, and every member is
 * guarded by one mutex. activateApplication records the pid whether or not it is in the running
 * set.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Workspace.h"

namespace marv::fakes {

// A workspace with scripted running processes, recording the activations (of applications and
// of single windows). Safe from any thread.
class FakeWorkspace : public platform::Workspace {
public:
    void setRunning(std::set<std::int64_t> pids) {
        std::lock_guard lock(mutex_);
        running_ = std::move(pids);
    }
    bool isApplicationRunning(std::int64_t pid) override {
        std::lock_guard lock(mutex_);
        return running_.count(pid) > 0;
    }
    void activateApplication(std::int64_t pid) override {
        std::lock_guard lock(mutex_);
        activated_.push_back(pid);
    }
    std::vector<std::int64_t> activated() const {
        std::lock_guard lock(mutex_);
        return activated_;
    }
    void activateWindow(std::uint32_t window) override {
        std::lock_guard lock(mutex_);
        activatedWindows_.push_back(window);
    }
    std::vector<std::uint32_t> activatedWindows() const {
        std::lock_guard lock(mutex_);
        return activatedWindows_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::int64_t> running_;
    std::vector<std::int64_t> activated_;
    std::vector<std::uint32_t> activatedWindows_;
};

}  // namespace marv::fakes
