#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sharing/ScreenShareServiceBase.h"

namespace marv::fakes {

// A conference service whose asynchronous operations return promises that the test settles
// itself (resolve or reject the last promise of an operation); the stored values, event slots and
// session steps (connect starts a session, cleanup ends it) are the real ones. Records the
// operations called, in order. Safe from any thread.
class FakeScreenShareService : public sharing::ScreenShareServiceBase {
public:
    rtc::PromisePtr startLocalMedia(std::uint32_t windowId, bool isWindow, double scaleX,
                                    double scaleY) override;
    rtc::PromisePtr stopLocalMedia() override;
    rtc::PromisePtr connect() override;
    rtc::PromisePtr disconnect() override;
    void cleanup() override;

    // Names of the operations called so far ("startLocalMedia", "connect", ...), in order.
    std::vector<std::string> calls() const;
    int count(const std::string& operation) const;
    // The promise the last call of `operation` returned; null when it was never called.
    rtc::PromisePtr last(const std::string& operation) const;

private:
    rtc::PromisePtr record(const std::string& operation);

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, rtc::PromisePtr>> calls_;
};

}  // namespace marv::fakes
