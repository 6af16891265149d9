/*
 * A main queue driven by hand. Posted tasks wait in FIFO order until run() or advance() executes
 * them on the caller's thread, and repeating timers fire only when advance() moves the virtual
 * clock. Each timer shares its entry with the returned handle, so invalidate() from any thread
 * stops further ticks, and advance() drops the entry on its next scan.
 */
#include "fakes/ManualMainQueue.h"

#include <atomic>
#include <condition_variable>
#include <limits>

namespace marv::fakes {

struct ManualMainQueue::TimerEntry {
    std::chrono::milliseconds interval;
    std::chrono::milliseconds due;
    std::function<void()> tick;
    std::atomic<bool> valid{true};
};

class ManualMainQueue::ManualTimer : public platform::Timer {
public:
    explicit ManualTimer(std::shared_ptr<TimerEntry> entry) : entry_(std::move(entry)) {}
    void invalidate() override { entry_->valid.store(false); }
    bool isValid() const override { return entry_->valid.load(); }

private:
    std::shared_ptr<TimerEntry> entry_;
};

ManualMainQueue::ManualMainQueue() : mainThread_(std::this_thread::get_id()) {}

void ManualMainQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
}

std::shared_ptr<platform::Timer> ManualMainQueue::scheduleRepeating(
    std::chrono::milliseconds interval, std::function<void()> tick) {
    auto entry = std::make_shared<TimerEntry>();
    entry->interval = interval;
    entry->tick = std::move(tick);
    std::lock_guard lock(mutex_);
    entry->due = now_ + interval;
    timers_[nextTimerId_++] = entry;
    return std::make_shared<ManualTimer>(entry);
}

bool ManualMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

// Pops one task at a time and runs it outside the lock, so tasks posted while running are also run
// in this call. Returns how many ran, which is 0 for an empty queue.
int ManualMainQueue::run() {
    int count = 0;
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                return count;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++count;
    }
}

// Fires due timers in order of due time, each at its own moment: now_ is set to the timer's due
// time before its tick, and tasks are drained after each tick. For example, a 100 ms timer made at
// 0 with advance(250) ticks at 100 and at 200, then leaves now_ at 250 and the next due time at
// 300.
void ManualMainQueue::advance(std::chrono::milliseconds by) {
    std::chrono::milliseconds target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    run();
    while (true) {
        std::shared_ptr<TimerEntry> next;
        {
            std::lock_guard lock(mutex_);
            for (auto it = timers_.begin(); it != timers_.end();) {
                if (!it->second->valid.load()) {
                    it = timers_.erase(it);
                    continue;
                }
                // A tie on due time goes to the lowest id, since the map is scanned in ascending
                // id order and only a strictly earlier due time replaces the pick.
                if (it->second->due <= target && (!next || it->second->due < next->due)) {
                    next = it->second;
                }
                ++it;
            }
            if (!next) {
                now_ = target;
                break;
            }
            now_ = next->due;
            next->due += next->interval;
        }
        if (next->valid.load()) {
            next->tick();
        }
        run();
    }
    run();
}

bool ManualMainQueue::waitForTask(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, deadline, [this] { return !tasks_.empty(); });
}

std::chrono::milliseconds ManualMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualMainQueue::activeTimers() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [id, entry] : timers_) {
        count += entry->valid.load() ? 1 : 0;
    }
    return count;
}

}  // namespace marv::fakes
