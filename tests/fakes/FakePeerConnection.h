#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/PeerConnection.h"
#include "rtc/PeerConnectionFactory.h"

namespace marv::fakes {

// A peer connection without transport. Every operation settles its promise at once on the
// calling thread; handlers run on the thread that changes the state or raises the candidate.
// Offers and answers carry an SDP whose origin line holds the connection's SDP session id and a
// version that counts the descriptions it made.
class FakePeerConnection : public rtc::PeerConnection {
public:
    explicit FakePeerConnection(std::vector<std::shared_ptr<rtc::Stream>> streams = {});

    const std::vector<std::shared_ptr<rtc::Stream>>& streams() const override { return streams_; }
    void setIceServers(std::vector<rtc::IceServer> servers) override;
    std::vector<rtc::IceServer> iceServers() const override;
    void setExternalId(std::string id) override;
    std::string externalId() const override;
    std::string tieBreaker() const override;
    void setTieBreaker(std::string tieBreaker) override;
    rtc::ConnectionState state() const override;
    std::exception_ptr error() const override { return nullptr; }
    std::uint64_t addStateChangeHandler(StateHandler handler) override;
    void removeStateChangeHandler(std::uint64_t id) override;
    std::uint64_t addLocalCandidateHandler(CandidateHandler handler) override;
    void removeLocalCandidateHandler(std::uint64_t id) override;
    rtc::PromisePtr createOffer() override;
    rtc::PromisePtr createAnswer() override;
    rtc::PromisePtr setLocalDescription(const rtc::SessionDescription& description) override;
    rtc::PromisePtr setRemoteDescription(const rtc::SessionDescription& description) override;
    rtc::PromisePtr addIceCandidate(const rtc::Candidate& candidate) override;
    std::optional<rtc::SessionDescription> localDescription() const override;
    std::optional<rtc::SessionDescription> remoteDescription() const override;
    void close() override;

    // Test controls.
    void setState(rtc::ConnectionState state);
    void raiseLocalCandidate(const rtc::Candidate& candidate);
    // A new SDP session id for the descriptions made from now on (a restarted peer).
    void setSdpSessionId(std::string id);
    std::vector<rtc::Candidate> remoteCandidates() const;
    bool closed() const;
    // From now on close() only marks the connection closed; settleClose() then passes Closing
    // and Closed, the way a transport settles a close later on its own thread.
    void holdClose();
    void settleClose();

private:
    std::string makeSdp();

    const std::vector<std::shared_ptr<rtc::Stream>> streams_;
    mutable std::mutex mutex_;
    std::vector<rtc::IceServer> iceServers_;
    std::string externalId_;
    std::string tieBreaker_;
    rtc::ConnectionState state_ = rtc::ConnectionState::New;
    std::map<std::uint64_t, StateHandler> stateHandlers_;
    std::map<std::uint64_t, CandidateHandler> candidateHandlers_;
    std::uint64_t nextHandlerId_ = 1;
    std::optional<rtc::SessionDescription> local_;
    std::optional<rtc::SessionDescription> remote_;
    std::vector<rtc::Candidate> remoteCandidates_;
    std::string sdpSessionId_;
    std::uint64_t sdpVersion_ = 0;
    bool closed_ = false;
    bool holdClose_ = false;
};

// Makes FakePeerConnections and keeps every one it made.
class FakePeerConnectionFactory : public rtc::PeerConnectionFactory {
public:
    std::shared_ptr<rtc::PeerConnection> create(
        std::vector<std::shared_ptr<rtc::Stream>> streams) override;
    std::vector<std::shared_ptr<FakePeerConnection>> made() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakePeerConnection>> made_;
};

}  // namespace marv::fakes
