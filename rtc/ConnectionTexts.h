#pragma once

#include <string_view>

// Fixed texts of the peer connections: failure messages, their codes, and the log tag. Names,
// placeholders and grouping follow docs/texts.md.
namespace marv::rtc::ConnectionTexts {

inline constexpr std::string_view kLogTag = "marv.rtc.connection";

// Error codes and the failure texts.
inline constexpr int kConnectivityTimeoutCode = 110005;
inline constexpr std::string_view kConnectivityTimeout =
    "Could not establish connectivity with remote peer. Shutting down connection.";
inline constexpr std::string_view kDeadStream = "Dead stream detected.";
inline constexpr std::string_view kIceFailed = "ICE connectivity with remote peer failed.";
inline constexpr std::string_view kPipelineError = "The media transport reported an error: ";
inline constexpr std::string_view kConnectionClosed = "The connection has been closed.";
inline constexpr std::string_view kNoSdp = "The session description carries no SDP.";
inline constexpr std::string_view kBadSdp = "The session description's SDP could not be parsed.";
inline constexpr std::string_view kDescriptionFailed = "The session description was refused: ";
inline constexpr std::string_view kTooManyPendingCandidates =
    "Too many remote candidates wait for the remote description; this one is dropped.";
// "{0}" is a GStreamer element factory's name.
inline constexpr std::string_view kElementMissing = "The GStreamer element {0} is missing.";
inline constexpr std::string_view kNoWebrtcbin = "webrtcbin is not available.";
inline constexpr std::string_view kTransportNotStarted = "The media transport could not start.";
inline constexpr std::string_view kVideoPathNotLinked =
    "The video path could not be linked to webrtcbin.";

// Log lines; "{0}" is the connection's external identifier.
inline constexpr std::string_view kConnectionState = "Connection {0} is {1}.";
inline constexpr std::string_view kConnectionFailed = "Connection {0} failed: {1}";
inline constexpr std::string_view kExecutorTaskFailed = "A media-stack task failed.";
inline constexpr std::string_view kCallbackFailed = "A webrtcbin callback failed.";
inline constexpr std::string_view kCandidateHandlerFailed = "A local-candidate handler failed.";
inline constexpr std::string_view kPeerClosedAssociation = "The peer closed the association: {0}";

}  // namespace marv::rtc::ConnectionTexts
