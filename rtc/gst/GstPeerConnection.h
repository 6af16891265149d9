#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/DataChannel.h"
#include "rtc/LocalMedia.h"
#include "rtc/PeerConnection.h"
#include "rtc/RemoteMedia.h"
#include "rtc/gst/ElementUnref.h"

// Kept opaque here so that users of the factory need no GStreamer headers.
struct _GstPad;

namespace marv::rtc::gst {

class ConnectionStateMachine;
class DataChannelBinding;
class DescriptionNegotiation;
class MediaTransceivers;

// rtc::PeerConnection over GStreamer's webrtcbin (libnice ICE, DTLS-SRTP, SCTP data channels).
//
// A façade over its parts: ConnectionStateMachine (states, the connect and dead-stream rules,
// close), DescriptionNegotiation (offer/answer, held candidates), DataChannelBinding (our
// channels on webrtcbin's) and MediaTransceivers (video sent, audio and video received). Here the
// pipeline is built and webrtcbin's signals are copied into standard types on webrtcbin's thread
// and forwarded to the stack's event thread (SerialExecutor), where the parts run and every handler
// is invoked.
//
// Ownership: the pipeline belongs to the connection and is torn down on Failed/Closed or in the
// destructor; GStreamer callbacks hold the connection weakly.
// Runs on: a media-stack thread (state-change and local-candidate handlers, promise settlement).
class GstPeerConnection final : public PeerConnection {
public:
    struct Options {
        // Gather host candidates on 127.0.0.1 only (tests and the browser test never contact any
        // other address). Otherwise every local address, loopback included, is used.
        bool loopbackOnly = false;
        // Connect through TURN relays only (ice-transport-policy relay): what a peer behind a
        // restrictive firewall meets, and how a test proves that the TURN credentials work.
        bool relayOnly = false;
    };

    static std::shared_ptr<GstPeerConnection> create(std::vector<std::shared_ptr<Stream>> streams,
                                                     Options options);
    ~GstPeerConnection() override;

    const std::vector<std::shared_ptr<Stream>>& streams() const override { return streams_; }

    void setIceServers(std::vector<IceServer> servers) override;
    std::vector<IceServer> iceServers() const override;

    void setExternalId(std::string id) override;
    std::string externalId() const override;

    std::string tieBreaker() const override;
    void setTieBreaker(std::string tieBreaker) override;

    ConnectionState state() const override;
    std::exception_ptr error() const override;

    std::uint64_t addStateChangeHandler(StateHandler handler) override;
    void removeStateChangeHandler(std::uint64_t id) override;
    std::uint64_t addLocalCandidateHandler(CandidateHandler handler) override;
    void removeLocalCandidateHandler(std::uint64_t id) override;

    PromisePtr createOffer() override;
    PromisePtr createAnswer() override;
    PromisePtr setLocalDescription(const SessionDescription& description) override;
    PromisePtr setRemoteDescription(const SessionDescription& description) override;
    PromisePtr addIceCandidate(const Candidate& candidate) override;

    std::optional<SessionDescription> localDescription() const override;
    std::optional<SessionDescription> remoteDescription() const override;

    void close() override;

private:
    // Tests reach the webrtcbin element through it (to act as the far end would).
    friend struct GstPeerConnectionProbe;

    GstPeerConnection(std::vector<std::shared_ptr<Stream>> streams, Options options);
    void build();
    void connectSignals();
    // On webrtcbin's thread: links a received RTP stream into the pipeline, unless torn down.
    void linkReceivedPad(_GstPad* pad);

    // A promise rejected as closed once the connection has finished; otherwise null, and
    // connecting has begun.
    PromisePtr rejectIfFinished();

    // Event-thread side of webrtcbin's signals.
    void onLocalCandidate(int mediaIndex, const std::string& candidate);
    void onTransportState(int webrtcState);
    void onIceState(int iceState);
    void onBusError(bool sctp, const std::string& message);

    // Stops the pipeline; the machine's finishing step and the destructor.
    void teardown();
    // The connection's name in log lines.
    std::string logName() const;

    const std::vector<std::shared_ptr<Stream>> streams_;
    const Options options_;
    const std::shared_ptr<ConnectionStateMachine> machine_;
    std::shared_ptr<DescriptionNegotiation> negotiation_;
    std::shared_ptr<DataChannelBinding> channels_;
    std::unique_ptr<MediaTransceivers> media_;

    mutable std::mutex mutex_;
    std::vector<IceServer> iceServers_;
    std::string externalId_;
    std::map<std::uint64_t, CandidateHandler> candidateHandlers_;
    std::uint64_t nextHandlerId_ = 1;

    // Taken out under mutex_ by teardown; null once torn down.
    ElementRef pipeline_;
    // Our own reference: operations racing a teardown then talk to a stopped element, never to
    // freed memory.
    ElementRef webrtc_;
};

}  // namespace marv::rtc::gst
