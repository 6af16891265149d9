#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/Candidate.h"
#include "rtc/PeerConnection.h"
#include "rtc/SessionDescription.h"
#include "support/TestTime.h"

namespace marv::rtc::testing {

// Polls a condition until it holds or the deadline (stretched by the test time scale) passes.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + support::scaled(deadline);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// True when the condition never held during the whole period, which is what is checked and so
// is not stretched.
inline bool neverWithin(const std::function<bool()>& condition, std::chrono::milliseconds period) {
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !condition();
}

// Records a connection's states in order.
class StateLog {
public:
    explicit StateLog(PeerConnection& connection) {
        connection.addStateChangeHandler([this](PeerConnection& c) {
            std::lock_guard lock(mutex_);
            states_.push_back(c.state());
        });
    }
    std::vector<ConnectionState> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    bool saw(ConnectionState state) const {
        for (auto s : states()) {
            if (s == state) {
                return true;
            }
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ConnectionState> states_;
};

// Signals between two connections of this process through the JSON wire forms only, the way the
// conference layer carries them: every description and candidate is written to text and read back.
class PeerLink {
public:
    PeerLink(PeerConnectionPtr offerer, PeerConnectionPtr answerer)
        : offerer_(std::move(offerer)), answerer_(std::move(answerer)) {}

    // Trickles each side's candidates to the other as candidate JSON.
    void trickle() {
        forwardCandidates(*offerer_, answerer_);
        forwardCandidates(*answerer_, offerer_);
    }

    // Offer from the offerer, answer from the answerer; returns the JSON texts that travelled.
    bool negotiate(std::string* offerJson = nullptr, std::string* answerJson = nullptr) {
        // Shared with the promise handlers, which may still run after the deadline has passed
        // and this function has returned.
        struct State {
            std::mutex mutex;
            std::string offerText, answerText, failure;
            bool done = false;
        };
        auto state = std::make_shared<State>();
        auto offerer = offerer_;
        auto answerer = answerer_;
        offerer->createOffer()
            ->thenChain([state, offerer](const std::any& value) {
                auto offer = std::any_cast<SessionDescription>(value);
                {
                    std::lock_guard lock(state->mutex);
                    state->offerText = offer.toJson();
                }
                return offerer->setLocalDescription(offer);
            })
            ->thenChain([state, answerer](const std::any&) {
                std::lock_guard lock(state->mutex);
                return answerer->setRemoteDescription(
                    *SessionDescription::fromJson(state->offerText));
            })
            ->thenChain([answerer](const std::any&) { return answerer->createAnswer(); })
            ->thenChain([state, answerer](const std::any& value) {
                auto answer = std::any_cast<SessionDescription>(value);
                {
                    std::lock_guard lock(state->mutex);
                    state->answerText = answer.toJson();
                }
                return answerer->setLocalDescription(answer);
            })
            ->thenChain([state, offerer](const std::any&) {
                std::lock_guard lock(state->mutex);
                return offerer->setRemoteDescription(
                    *SessionDescription::fromJson(state->answerText));
            })
            ->then(
                [state](const std::any&) {
                    std::lock_guard lock(state->mutex);
                    state->done = true;
                },
                [state](const std::exception_ptr&) {
                    std::lock_guard lock(state->mutex);
                    state->failure = "negotiation failed";
                    state->done = true;
                });
        const bool finished = waitUntil(
            [&] {
                std::lock_guard lock(state->mutex);
                return state->done;
            },
            std::chrono::seconds(20));
        std::lock_guard lock(state->mutex);
        if (offerJson) {
            *offerJson = state->offerText;
        }
        if (answerJson) {
            *answerJson = state->answerText;
        }
        return finished && state->failure.empty();
    }

private:
    // Weak: a test may drop one side to make it vanish.
    static void forwardCandidates(PeerConnection& from, const PeerConnectionPtr& to) {
        from.addLocalCandidateHandler(
            [peer = std::weak_ptr(to)](PeerConnection&, const Candidate& c) {
                auto read = Candidate::fromJson(c.toJson());
                if (auto p = peer.lock(); p && read) {
                    p->addIceCandidate(*read);
                }
            });
    }

    PeerConnectionPtr offerer_;
    PeerConnectionPtr answerer_;
};

}  // namespace marv::rtc::testing
