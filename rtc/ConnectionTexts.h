/*
 * Collects the fixed texts of the peer-connection code as string_view constants, with one numeric
 * error code. Being inline constexpr, each has one definition shared by every file that includes
 * the header. Texts holding "{0}" or "{1}" are templates whose placeholders the caller fills by
 * position; the others are used as they stand.
 */
#pragma once

#include <string_view>

// Fixed texts of the peer connections: failure messages, their codes, and the log tag. Names,
// placeholders and grouping follow docs/texts.md.
namespace marv::rtc::ConnectionTexts {

// Tag given with each log line of the connections, as MediaTexts::kLogTag is for media.
inline constexpr std::string_view kLogTag = "marv.rtc.connection";

// Error codes and the failure texts.
inline constexpr int kConnectivityTimeoutCode = 110005;
// Reported together with kConnectivityTimeoutCode.
inline constexpr std::string_view kConnectivityTimeout =
    "Could not establish connectivity with remote peer. Shutting down connection.";
inline constexpr std::string_view kDeadStream = "Dead stream detected.";
inline constexpr std::string_view kIceFailed = "ICE connectivity with remote peer failed.";
// Ends in ": " so the transport's own message can be appended directly.
inline constexpr std::string_view kPipelineError = "The media transport reported an error: ";
inline constexpr std::string_view kConnectionClosed = "The connection has been closed.";
inline constexpr std::string_view kNoSdp = "The session description carries no SDP.";
inline constexpr std::string_view kBadSdp = "The session description's SDP could not be parsed.";
// Ends in ": " like kPipelineError, for the reason of the refusal.
inline constexpr std::string_view kDescriptionFailed = "The session description was refused: ";
// Logged for each candidate dropped once the pending queue is full.
inline constexpr std::string_view kTooManyPendingCandidates =
    "Too many remote candidates wait for the remote description; this one is dropped.";
// "{0}" is a GStreamer element factory's name.
inline constexpr std::string_view kElementMissing = "The GStreamer element {0} is missing.";
inline constexpr std::string_view kNoWebrtcbin = "webrtcbin is not available.";
inline constexpr std::string_view kTransportNotStarted = "The media transport could not start.";
// Lower case and without a full stop, unlike the texts around it.
inline constexpr std::string_view kNoFactoryInstalled = "no peer connection factory installed";
inline constexpr std::string_view kVideoPathNotLinked =
    "The video path could not be linked to webrtcbin.";
// "{0}" is the data channel's label.
inline constexpr std::string_view kDataChannelNotCreated =
    "The data channel \"{0}\" could not be created.";

// Log lines; "{0}" is the connection's external identifier.
inline constexpr std::string_view kConnectionState = "Connection {0} is {1}.";
inline constexpr std::string_view kConnectionFailed = "Connection {0} failed: {1}";
// This and the next handler-failure lines carry no placeholder.
inline constexpr std::string_view kExecutorTaskFailed = "A media-stack task failed.";
inline constexpr std::string_view kCallbackFailed = "A webrtcbin callback failed.";
inline constexpr std::string_view kCandidateHandlerFailed = "A local-candidate handler failed.";
inline constexpr std::string_view kPeerClosedAssociation = "The peer closed the association: {0}";
inline constexpr std::string_view kStateHandlerFailed = "A state-change handler failed.";
// "{0}" is the label the peer gave its data channel.
inline constexpr std::string_view kIgnoringPeerDataChannel =
    "Ignoring the peer's data channel \"{0}\".";
inline constexpr std::string_view kDataChannelSendFailed = "Data channel send failed: {0}";
inline constexpr std::string_view kPeerClosedDataChannels = "The peer closed its data channels.";
// Loopback addresses are left unused when the ICE agent is not libnice.
inline constexpr std::string_view kIceAgentNotNice =
    "The ICE agent is not libnice; loopback addresses stay unused.";
inline constexpr std::string_view kUnknownIceScheme =
    "Ignoring an ICE server entry of unknown scheme.";
inline constexpr std::string_view kTurnServerRefused = "A TURN server entry was refused.";
// The connection goes on without sending video.
inline constexpr std::string_view kNoCommonVideoCodec =
    "The peer accepts none of our video codecs; no video is sent.";
// "{0}" is the stream's encoding name.
inline constexpr std::string_view kReceivedStreamNotLinked =
    "A received {0} stream could not be linked.";

}  // namespace marv::rtc::ConnectionTexts
