#pragma once

#include <atomic>
#include <chrono>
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

// Kept opaque here so that users of the factory need no GStreamer headers.
struct _GstElement;
struct _GstPad;
struct _GstWebRTCRTPTransceiver;

namespace marv::rtc::gst {

struct VideoSender;

// rtc::PeerConnection over GStreamer's webrtcbin (libnice ICE, DTLS-SRTP, SCTP data channels).
//
// webrtcbin has no Failing or Closing state and keeps a vanished peer Connected for a minute or
// more, so the state machine is ours: webrtcbin's states only feed it. Every webrtcbin signal is
// copied into standard types on webrtcbin's thread and forwarded to the stack's event thread
// (SerialExecutor), where the state machine runs and every handler is invoked.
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

    // Asks the peer for a keyframe of every video stream it sends us (a picture loss indication
    // over RTCP). Any thread; does nothing before the peer's video has arrived.
    void requestKeyFrameFromPeer();

private:
    struct GstChannel;
    struct ChannelBinding;

    GstPeerConnection(std::vector<std::shared_ptr<Stream>> streams, Options options);
    void build();
    void createOwnDataChannels();
    void addMediaTransceivers();
    void addVideoSender(const std::shared_ptr<LocalMedia>& local);
    // The codecs of the local media that we can payload, in its preference order.
    static std::vector<VideoCodec> sendableCodecs(const LocalMedia& local);
    // The video codecs the remote media decodes, in its preference order; VP8 when none.
    std::vector<VideoCodec> receivableCodecs() const;
    void addReceiveOnly(bool audio);
    // On webrtcbin's thread: links a received RTP stream to its depayloader and our decoder.
    void linkReceivedPad(_GstPad* pad);
    void startSending();
    void stopSending();
    // Picks the codec and payload number we send by the peer's description; when the peer
    // offers, also narrows our answer to that codec under the peer's payload number.
    void selectVideoCodec(const std::string& remoteSdp, bool remoteOffers);

    PromisePtr createDescription(bool offer);
    PromisePtr applyDescription(const SessionDescription& description, bool local);
    void beginConnecting();

    // Event-thread side of webrtcbin's signals.
    void onLocalCandidate(int mediaIndex, const std::string& candidate);
    void onTransportState(int webrtcState);
    void onIceState(int iceState);
    void onRemoteDataChannel(_GstElement* channel);
    void onChannelOpen(const std::shared_ptr<DataChannel>& channel);
    void onChannelClosed(const std::shared_ptr<DataChannel>& channel);
    void onBusError(bool sctp, const std::string& message);
    void checkDeadStream();

    void bindChannel(const std::shared_ptr<DataChannel>& channel, _GstElement* gstChannel);
    std::vector<std::shared_ptr<ChannelBinding>> bindings() const;
    std::shared_ptr<ChannelBinding> bindingFor(const std::shared_ptr<DataChannel>& channel) const;
    bool sendOn(const std::shared_ptr<DataChannel>& channel, const DataChannelMessage& message);

    void fail(std::exception_ptr error);
    void finishClose();
    void teardown();
    void transition(ConnectionState state);
    bool isFinished() const;
    // The connection's name in log lines.
    std::string logName() const;
    bool carriesMedia() const;
    void applyPendingCandidates();

    const std::vector<std::shared_ptr<Stream>> streams_;
    const Options options_;

    mutable std::mutex mutex_;
    std::vector<IceServer> iceServers_;
    std::string externalId_;
    std::string tieBreaker_;
    ConnectionState state_ = ConnectionState::New;
    std::exception_ptr error_;
    std::map<std::uint64_t, StateHandler> stateHandlers_;
    std::map<std::uint64_t, CandidateHandler> candidateHandlers_;
    std::uint64_t nextHandlerId_ = 1;
    std::optional<SessionDescription> localDescription_;
    std::optional<SessionDescription> remoteDescription_;
    bool remoteDescriptionApplied_ = false;
    std::vector<Candidate> pendingCandidates_;
    bool connectingBegun_ = false;
    std::uint64_t connectTimer_ = 0;
    std::uint64_t deadStreamTimer_ = 0;
    std::vector<std::shared_ptr<ChannelBinding>> channelBindings_;

    std::vector<std::shared_ptr<VideoSender>> videoSenders_;
    // The first video transceiver (our reference), whose codec preferences write the m-line.
    _GstWebRTCRTPTransceiver* videoTransceiver_ = nullptr;
    // webrtcbin's source pads of received video (our references), for keyframe requests.
    std::vector<_GstPad*> receivedVideoPads_;
    std::shared_ptr<RemoteMedia> remoteVideo_;
    std::shared_ptr<RemoteMedia> remoteAudio_;

    _GstElement* pipeline_ = nullptr;
    _GstElement* webrtc_ = nullptr;

    // Steady-clock milliseconds of the last packet any ICE transport received; written on the
    // streaming threads of libnice's sources.
    std::shared_ptr<std::atomic<std::int64_t>> lastReceiveMs_;
    std::int64_t connectedAtMs_ = 0;
};

}  // namespace marv::rtc::gst
