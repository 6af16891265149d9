/*
 * Runs posted tasks one at a time on a dedicated thread, ordered by a multimap keyed on due time
 * and then a posting sequence number. post is postAfter with no delay. The thread and the
 * scheduler share a State through a shared_ptr and coordinate with its mutex and condition
 * variable. The destructor sets stopping, takes the pending tasks out and then joins or detaches.
 */
#include "pubsub/WorkerScheduler.h"

#include <pthread.h>

#include <exception>
#include <string>

#include "pubsub/SignallingTexts.h"
#include "rtc/DueTime.h"
#include "rtc/Log.h"

namespace marv::pubsub {

WorkerScheduler::WorkerScheduler()
    : state_(std::make_shared<State>()), thread_([state = state_] { run(state); }) {}

WorkerScheduler::~WorkerScheduler() {
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, Task> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Under one lock, run() sees stopping and an empty queue together, so no further task
        // starts.
        dropped.swap(state_->tasks);
    }
    state_->wake.notify_all();
    // Joining its own thread would throw std::system_error, so a destructor running on the worker
    // detaches instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
    // Dropped tasks may own objects whose destructors post here again; that is a no-op now.
    dropped.clear();
}

void WorkerScheduler::post(Task task) {
    postAfter(std::chrono::milliseconds(0), std::move(task));
}

void WorkerScheduler::postAfter(std::chrono::milliseconds delay, Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            return;
        }
        state_->tasks.emplace(std::make_pair(rtc::DueTime::after(delay), state_->sequence++),
                              std::move(task));
    }
    state_->wake.notify_all();
}

void WorkerScheduler::run(std::shared_ptr<State> state) {
    // 15 characters at most; shown by top -H, ps -L and debuggers.
    pthread_setname_np(pthread_self(), "marv-pubsub");
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        if (state->tasks.empty()) {
            // There is no predicate, so a spurious wake-up just goes round the loop and re-checks
            // stopping and the queue.
            state->wake.wait(lock);
            continue;
        }
        auto first = state->tasks.begin();
        if (first->first.first > Clock::now()) {
            // A newly posted task that is due earlier calls notify, which ends this wait so the
            // earliest task is chosen again.
            state->wake.wait_until(lock, first->first.first);
            continue;
        }
        Task task = std::move(first->second);
        state->tasks.erase(first);
        // The lock is released while the task runs, so the task can post without deadlocking.
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            rtc::Log::error(texts::kLogTag, texts::format(texts::kWorkerTaskFailed, {e.what()}));
        } catch (...) {
            rtc::Log::error(texts::kLogTag, std::string(texts::kWorkerTaskFailedUnknown));
        }
        // The task's captures are released before the lock is taken again, so destructors that
        // post do not block on the mutex.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace marv::pubsub
