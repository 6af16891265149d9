/*
 * Hands out a fresh promise for each asynchronous call and logs it, with the call's name, in call
 * order under one mutex. connect and cleanup also run the base class's session steps. cleanup,
 * which returns no promise, logs a null one.
 */
#include "fakes/FakeScreenShareService.h"

#include <algorithm>

namespace marv::fakes {

rtc::PromisePtr FakeScreenShareService::startLocalMedia(std::uint32_t, bool, double, double) {
    return record("startLocalMedia");
}

rtc::PromisePtr FakeScreenShareService::stopLocalMedia() {
    return record("stopLocalMedia");
}

// The session begins before the call is recorded, so it is already in place when the caller gets
// the promise.
rtc::PromisePtr FakeScreenShareService::connect() {
    beginSession();
    return record("connect");
}

rtc::PromisePtr FakeScreenShareService::disconnect() {
    return record("disconnect");
}

void FakeScreenShareService::cleanup() {
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back("cleanup", nullptr);
    }
    endSession();
}

std::vector<std::string> FakeScreenShareService::calls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& call : calls_) {
        names.push_back(call.first);
    }
    return names;
}

int FakeScreenShareService::count(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(
        calls_.begin(), calls_.end(), [&](const auto& call) { return call.first == operation; }));
}

// Searches from the newest entry. For cleanup this yields null even when it was called.
rtc::PromisePtr FakeScreenShareService::last(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
        if (it->first == operation) {
            return it->second;
        }
    }
    return nullptr;
}

// The promise is made before the lock is taken, and the same pointer is stored and returned, so
// last() gives the test the promise the caller holds.
rtc::PromisePtr FakeScreenShareService::record(const std::string& operation) {
    auto promise = rtc::Promise::create();
    std::lock_guard lock(mutex_);
    calls_.emplace_back(operation, promise);
    return promise;
}

}  // namespace marv::fakes
