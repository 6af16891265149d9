/*
 * Implements a peer connection with no transport, plus a factory that keeps each one it builds.
 * Description calls settle at once under the mutex and reject after close. State and candidate
 * events come only from the test through setState and raiseLocalCandidate, which copy the handlers
 * under the lock and call the copies after releasing it. close either moves straight to Closing
 * then Closed, or, after holdClose, only marks the connection closed until settleClose.
 */
#include "fakes/FakePeerConnection.h"

#include <atomic>

#include "rtc/Exception.h"

namespace marv::fakes {

namespace {

std::string freshSessionId() {
    // Shared by all instances and atomic, so connections built on different threads still get
    // distinct session ids.
    static std::atomic<std::uint64_t> next{4611686018427387000ULL};
    return std::to_string(next++);
}

}  // namespace

FakePeerConnection::FakePeerConnection(std::vector<std::shared_ptr<rtc::Stream>> streams)
    : streams_(std::move(streams)),
      tieBreaker_(rtc::newTieBreaker()),
      sdpSessionId_(freshSessionId()) {}

void FakePeerConnection::setIceServers(std::vector<rtc::IceServer> servers) {
    std::lock_guard lock(mutex_);
    iceServers_ = std::move(servers);
}

std::vector<rtc::IceServer> FakePeerConnection::iceServers() const {
    std::lock_guard lock(mutex_);
    return iceServers_;
}

void FakePeerConnection::setExternalId(std::string id) {
    std::lock_guard lock(mutex_);
    externalId_ = std::move(id);
}

std::string FakePeerConnection::externalId() const {
    std::lock_guard lock(mutex_);
    return externalId_;
}

std::string FakePeerConnection::tieBreaker() const {
    std::lock_guard lock(mutex_);
    return tieBreaker_;
}

void FakePeerConnection::setTieBreaker(std::string tieBreaker) {
    std::lock_guard lock(mutex_);
    tieBreaker_ = std::move(tieBreaker);
}

rtc::ConnectionState FakePeerConnection::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint64_t FakePeerConnection::addStateChangeHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandlers_.emplace(nextHandlerId_, std::move(handler));
    // Both handler kinds draw ids from one counter starting at 1, so the two maps never share an
    // id. For example, a state handler gets 1 and a later candidate handler gets 2.
    return nextHandlerId_++;
}

void FakePeerConnection::removeStateChangeHandler(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    stateHandlers_.erase(id);
}

std::uint64_t FakePeerConnection::addLocalCandidateHandler(CandidateHandler handler) {
    std::lock_guard lock(mutex_);
    candidateHandlers_.emplace(nextHandlerId_, std::move(handler));
    return nextHandlerId_++;
}

void FakePeerConnection::removeLocalCandidateHandler(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    candidateHandlers_.erase(id);
}

// The caller must hold mutex_, because this bumps sdpVersion_. The first description carries
// version 1 and the next carries 2; after setSdpSessionId the count starts again at 1.
std::string FakePeerConnection::makeSdp() {
    return "v=0\r\no=- " + sdpSessionId_ + " " + std::to_string(++sdpVersion_) +
           " IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
}

rtc::PromisePtr FakePeerConnection::createOffer() {
    std::lock_guard lock(mutex_);
    if (closed_) {
        // After close, the failure comes back as a rejected promise rather than a thrown
        // exception.
        return rtc::Promise::rejected(std::make_exception_ptr(rtc::Exception("closed")));
    }
    return rtc::Promise::resolved(
        rtc::SessionDescription(rtc::SessionDescription::Type::Offer, makeSdp(), tieBreaker_));
}

rtc::PromisePtr FakePeerConnection::createAnswer() {
    std::lock_guard lock(mutex_);
    // Rejects with "no remote offer" when the connection is closed, when no remote description was
    // set, or when the stored remote description is not an offer.
    if (closed_ || !remote_ || !remote_->isOffer()) {
        return rtc::Promise::rejected(std::make_exception_ptr(rtc::Exception("no remote offer")));
    }
    return rtc::Promise::resolved(
        rtc::SessionDescription(rtc::SessionDescription::Type::Answer, makeSdp(), tieBreaker_));
}

rtc::PromisePtr FakePeerConnection::setLocalDescription(const rtc::SessionDescription& d) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return rtc::Promise::rejected(std::make_exception_ptr(rtc::Exception("closed")));
    }
    local_ = d;
    return rtc::Promise::resolved();
}

rtc::PromisePtr FakePeerConnection::setRemoteDescription(const rtc::SessionDescription& d) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return rtc::Promise::rejected(std::make_exception_ptr(rtc::Exception("closed")));
    }
    remote_ = d;
    return rtc::Promise::resolved();
}

rtc::PromisePtr FakePeerConnection::addIceCandidate(const rtc::Candidate& candidate) {
    std::lock_guard lock(mutex_);
    // Candidates are kept in arrival order even after close.
    remoteCandidates_.push_back(candidate);
    return rtc::Promise::resolved();
}

std::optional<rtc::SessionDescription> FakePeerConnection::localDescription() const {
    std::lock_guard lock(mutex_);
    return local_;
}

std::optional<rtc::SessionDescription> FakePeerConnection::remoteDescription() const {
    std::lock_guard lock(mutex_);
    return remote_;
}

void FakePeerConnection::close() {
    {
        std::lock_guard lock(mutex_);
        // A repeated close returns here, so close itself passes Closing and Closed at most once.
        if (closed_) {
            return;
        }
        closed_ = true;
        // The connection is already marked closed, so offers now reject, but the state is left
        // unchanged until the test calls settleClose.
        if (holdClose_) {
            return;
        }
    }
    // Called outside the lock, because setState takes the mutex itself and then runs handlers.
    settleClose();
}

void FakePeerConnection::holdClose() {
    std::lock_guard lock(mutex_);
    holdClose_ = true;
}

void FakePeerConnection::settleClose() {
    setState(rtc::ConnectionState::Closing);
    setState(rtc::ConnectionState::Closed);
}

void FakePeerConnection::setState(rtc::ConnectionState state) {
    std::vector<StateHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        // The handlers are copied so they run without the lock held and may read the state or add
        // or remove handlers. A handler removed during this pass still gets this call.
        for (const auto& [id, handler] : stateHandlers_) {
            handlers.push_back(handler);
        }
    }
    for (const auto& handler : handlers) {
        handler(*this);
    }
}

void FakePeerConnection::raiseLocalCandidate(const rtc::Candidate& candidate) {
    std::vector<CandidateHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, handler] : candidateHandlers_) {
            handlers.push_back(handler);
        }
    }
    for (const auto& handler : handlers) {
        handler(*this, candidate);
    }
}

void FakePeerConnection::setSdpSessionId(std::string id) {
    std::lock_guard lock(mutex_);
    sdpSessionId_ = std::move(id);
    sdpVersion_ = 0;
}

std::vector<rtc::Candidate> FakePeerConnection::remoteCandidates() const {
    std::lock_guard lock(mutex_);
    return remoteCandidates_;
}

bool FakePeerConnection::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<rtc::PeerConnection> FakePeerConnectionFactory::create(
    std::vector<std::shared_ptr<rtc::Stream>> streams) {
    auto connection = std::make_shared<FakePeerConnection>(std::move(streams));
    std::lock_guard lock(mutex_);
    // The factory holds every connection for its own lifetime, in creation order.
    made_.push_back(connection);
    return connection;
}

std::vector<std::shared_ptr<FakePeerConnection>> FakePeerConnectionFactory::made() const {
    std::lock_guard lock(mutex_);
    return made_;
}

}  // namespace marv::fakes
