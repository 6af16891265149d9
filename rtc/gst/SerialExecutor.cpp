#include "rtc/gst/SerialExecutor.h"

#include <pthread.h>

#include <exception>
#include <thread>

#include "rtc/ConnectionTexts.h"
#include "rtc/DueTime.h"
#include "rtc/Log.h"

namespace marv::rtc::gst {

SerialExecutor& SerialExecutor::shared() {
    static auto* executor = new SerialExecutor();
    return *executor;
}

SerialExecutor::SerialExecutor() {
    // Never joined: the executor lives as long as the process.
    std::thread([this] { run(); }).detach();
}

void SerialExecutor::post(Task task) {
    postDelayed(std::chrono::milliseconds(0), std::move(task));
}

std::uint64_t SerialExecutor::postDelayed(std::chrono::milliseconds delay, Task task) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        const auto due = DueTime::after(delay);
        tasks_.emplace(std::make_pair(due, id), std::move(task));
        deadlines_.emplace(id, due);
    }
    wake_.notify_one();
    return id;
}

std::int64_t SerialExecutor::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

void SerialExecutor::cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) {
        return;
    }
    tasks_.erase(std::make_pair(it->second, id));
    deadlines_.erase(it);
}

void SerialExecutor::run() {
    // 15 characters at most; shown by top -H, ps -L and debuggers.
    pthread_setname_np(pthread_self(), "marv-media");
    std::unique_lock lock(mutex_);
    while (true) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        if (first->first.first > Clock::now()) {
            // A copy: the wait reads the time again after it wakes, and by then cancel() may
            // have erased the task (and its key) while the lock was released.
            const auto due = first->first.first;
            wake_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(first->second);
        deadlines_.erase(first->first.second);
        tasks_.erase(first);
        lock.unlock();
        try {
            task();
        } catch (...) {
            Log::error(ConnectionTexts::kLogTag, std::string(ConnectionTexts::kExecutorTaskFailed),
                       std::current_exception());
        }
        task = nullptr;
        lock.lock();
    }
}

}  // namespace marv::rtc::gst
