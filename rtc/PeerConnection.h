#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/Candidate.h"
#include "rtc/IceServer.h"
#include "rtc/Promise.h"
#include "rtc/SessionDescription.h"
#include "rtc/Stream.h"

namespace marv::rtc {

enum class ConnectionState {
    New = 1,
    Initializing = 2,
    Connecting = 3,
    Connected = 4,
    Failing = 5,
    Failed = 6,
    Closing = 7,
    Closed = 8
};

// A WebRTC peer connection made from an ordered list of streams (audio, video, data). It carries
// its own tie-breaker (32 lower-case hex digits) and writes it into every description it creates.
//
// Defaults every implementation keeps: a connection still Initializing or Connecting 30000 ms
// after it began to connect goes Failing then Failed with code 110005 and the text "Could not
// establish connectivity with remote peer. Shutting down connection."; a connection whose
// transport has received nothing for 15000 ms fails ("Dead stream detected."); candidates are
// trickled; remote candidates given before the remote description are kept and applied later;
// close() goes Closing, then Closed.
//
// Promises of the operations settle on a media-stack thread; their value is a SessionDescription
// for createOffer/createAnswer and empty otherwise.
// Runs on: a media-stack thread (state-change and local-candidate handlers).
class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
public:
    using StateHandler = std::function<void(PeerConnection&)>;
    using CandidateHandler = std::function<void(PeerConnection&, const Candidate&)>;

    virtual ~PeerConnection() = default;

    // Made through the installed PeerConnectionFactory.
    static std::shared_ptr<PeerConnection> create(std::vector<std::shared_ptr<Stream>> streams);

    virtual const std::vector<std::shared_ptr<Stream>>& streams() const = 0;

    virtual void setIceServers(std::vector<IceServer> servers) = 0;
    virtual std::vector<IceServer> iceServers() const = 0;

    virtual void setExternalId(std::string id) = 0;
    virtual std::string externalId() const = 0;

    virtual std::string tieBreaker() const = 0;
    virtual void setTieBreaker(std::string tieBreaker) = 0;

    virtual ConnectionState state() const = 0;
    // The exception that made the connection fail, if any.
    virtual std::exception_ptr error() const = 0;

    // Handlers are kept in registration order and all run; the id removes one.
    virtual std::uint64_t addStateChangeHandler(StateHandler handler) = 0;
    virtual void removeStateChangeHandler(std::uint64_t id) = 0;
    virtual std::uint64_t addLocalCandidateHandler(CandidateHandler handler) = 0;
    virtual void removeLocalCandidateHandler(std::uint64_t id) = 0;

    virtual PromisePtr createOffer() = 0;
    virtual PromisePtr createAnswer() = 0;
    virtual PromisePtr setLocalDescription(const SessionDescription& description) = 0;
    virtual PromisePtr setRemoteDescription(const SessionDescription& description) = 0;
    virtual PromisePtr addIceCandidate(const Candidate& candidate) = 0;

    virtual std::optional<SessionDescription> localDescription() const = 0;
    virtual std::optional<SessionDescription> remoteDescription() const = 0;

    virtual void close() = 0;
};

using PeerConnectionPtr = std::shared_ptr<PeerConnection>;

std::string_view toString(ConnectionState state);
// A fresh random tie-breaker: a UUID's 32 hex digits in lower case, without hyphens.
std::string newTieBreaker();

}  // namespace marv::rtc
