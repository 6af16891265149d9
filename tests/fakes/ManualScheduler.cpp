#include "fakes/ManualScheduler.h"

namespace marv::fakes {

void ManualScheduler::post(Task task) {
    postAfter(std::chrono::milliseconds(0), std::move(task));
}

void ManualScheduler::postAfter(std::chrono::milliseconds delay, Task task) {
    std::lock_guard lock(mutex_);
    tasks_.emplace(std::make_pair(now_ + delay, sequence_++), std::move(task));
}

bool ManualScheduler::takeDue(Task& task) {
    std::lock_guard lock(mutex_);
    auto first = tasks_.begin();
    if (first == tasks_.end() || first->first.first > now_) {
        return false;
    }
    task = std::move(first->second);
    tasks_.erase(first);
    return true;
}

int ManualScheduler::run() {
    int ran = 0;
    Task task;
    while (takeDue(task)) {
        task();
        task = nullptr;
        ++ran;
    }
    return ran;
}

void ManualScheduler::advance(std::chrono::milliseconds by) {
    std::chrono::milliseconds target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    for (;;) {
        run();
        std::lock_guard lock(mutex_);
        auto first = tasks_.begin();
        if (first == tasks_.end() || first->first.first > target) {
            now_ = target;
            break;
        }
        now_ = first->first.first;
    }
    run();
}

bool ManualScheduler::runNextDelayed() {
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
            return false;
        }
        now_ = std::max(now_, tasks_.begin()->first.first);
    }
    run();
    return true;
}

std::chrono::milliseconds ManualScheduler::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::vector<std::chrono::milliseconds> ManualScheduler::pendingDueTimes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> out;
    for (const auto& [key, task] : tasks_) {
        out.push_back(key.first);
    }
    return out;
}

}  // namespace marv::fakes
