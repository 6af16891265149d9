#pragma once

#include <cstddef>

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/Candidate.h"
#include "rtc/Promise.h"
#include "rtc/SessionDescription.h"
#include "rtc/gst/EventQueue.h"

namespace marv::rtc::gst {

// Offer and answer over one webrtcbin: creates descriptions (with the origin address rewritten
// and our tie-breaker attached), applies local and remote ones, and holds remote candidates that
// arrive before the remote description until it has been applied. webrtcbin settles its promises
// on its own thread; ours settle on the queue's.
//
// Ownership: belongs to the connection; holds a reference on the webrtcbin element, which may
// already be stopped (an operation racing a teardown then fails or does nothing). A reply that
// arrives after the negotiation is gone rejects with "connection closed".
// Runs on: a media-stack thread (the queue's: promise settlement).
class DescriptionNegotiation : public std::enable_shared_from_this<DescriptionNegotiation> {
public:
    // Called with a readable remote description's SDP (and whether it offers) before webrtcbin
    // gets it, on the caller's thread: the codec choice shapes what webrtcbin answers.
    using RemoteHook = std::function<void(const std::string& sdp, bool offer)>;

    DescriptionNegotiation(EventQueue& queue, GstElement* webrtc, RemoteHook onRemote);
    ~DescriptionNegotiation();

    std::string tieBreaker() const;
    void setTieBreaker(std::string tieBreaker);

    PromisePtr create(bool offer);
    PromisePtr apply(const SessionDescription& description, bool local);
    // At most this many remote candidates wait for the remote description: a peer gathers a
    // handful per network path, and a member that sends without end must not grow the queue.
    static constexpr std::size_t maxPendingCandidates = 64;

    // Resolves at once: the candidate is applied, held for the remote description, or (an
    // end-of-candidates marker) has nothing to apply. Rejects, dropping the candidate, when
    // `maxPendingCandidates` wait already.
    PromisePtr addCandidate(const Candidate& candidate);

    std::optional<SessionDescription> localDescription() const;
    std::optional<SessionDescription> remoteDescription() const;

private:
    void applied(const SessionDescription& description, bool local);
    void addToWebrtcbin(const Candidate& candidate);

    EventQueue& queue_;
    GstElement* const webrtc_;
    const RemoteHook onRemote_;

    mutable std::mutex mutex_;
    std::string tieBreaker_;
    std::optional<SessionDescription> localDescription_;
    std::optional<SessionDescription> remoteDescription_;
    bool remoteDescriptionApplied_ = false;
    std::vector<Candidate> pendingCandidates_;
};

}  // namespace marv::rtc::gst
