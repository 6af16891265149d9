#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "net/HttpClient.h"

namespace marv::fakes {

// Wraps a real HTTP client and counts completions that have returned, so a test can tell that
// a call has finished even when the call, by design, reports nothing.
class ObservedHttpClient : public net::HttpClient {
public:
    explicit ObservedHttpClient(std::shared_ptr<net::HttpClient> inner)
        : inner_(std::move(inner)) {}

    // Runs on: HTTP worker thread (the wrapped completion, then the count).
    void send(net::HttpRequest request, Completion completion) override {
        {
            std::lock_guard lock(mutex_);
            ++sent_;
        }
        inner_->send(std::move(request),
                     [this, completion = std::move(completion)](const net::HttpResponse& response) {
                         completion(response);
                         std::lock_guard lock(mutex_);
                         ++finished_;
                         changed_.notify_all();
                     });
    }

    std::size_t sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    std::size_t finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    // Waits until `count` completions have returned; false at the deadline.
    bool waitFinished(std::size_t count, std::chrono::milliseconds deadline) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return finished_ >= count; });
    }

private:
    std::shared_ptr<net::HttpClient> inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t sent_ = 0;
    std::size_t finished_ = 0;
};

}  // namespace marv::fakes
