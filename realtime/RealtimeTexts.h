#pragma once

#include <string_view>

// The realtime client's fixed texts: its log tag, the service's error codes it produces itself,
// the reasons it gives for states it enters by itself, and its log lines. Names, placeholders and
// grouping follow docs/texts.md.
namespace marv::realtime::texts {

inline constexpr std::string_view kLogTag = "Realtime";

// The service's error codes; peers and the service read them, so they change only with the
// protocol. Several reasons below share one code.
inline constexpr int kConnectionFailedCode = 80000;
inline constexpr int kConnectionSuspendedCode = 80002;
inline constexpr int kDisconnectedCode = 80003;
inline constexpr int kConnectionClosedCode = 80017;
inline constexpr int kTimeoutCode = 50003;
inline constexpr int kTokenNotRenewableCode = 40171;
inline constexpr int kChannelInvalidStateCode = 90001;
inline constexpr int kAttachTimeoutCode = 90007;
inline constexpr int kPresenceOutOfSyncCode = 91005;

// Error texts carried with those codes.
inline constexpr std::string_view kTransportLost = "Connection to the server was lost";
inline constexpr std::string_view kIdleTimeout = "No activity seen from the server";
inline constexpr std::string_view kConnectTimeout = "Timed out waiting for the server";
inline constexpr std::string_view kSuspended = "Connection to the server is suspended";
inline constexpr std::string_view kClosed = "Connection closed";
inline constexpr std::string_view kTokenNotRenewable =
    "The token was refused and no means to renew it was given";
inline constexpr std::string_view kBadEndpoint =
    "The endpoint setting is not a ws:// or wss:// host";
inline constexpr std::string_view kNotConnected = "The connection is not available";
inline constexpr std::string_view kChannelUnavailable = "The channel is in no state for this";
inline constexpr std::string_view kAttachTimeout = "Timed out attaching the channel";
inline constexpr std::string_view kPresenceOutOfSync = "The channel's presence set is out of sync";
inline constexpr std::string_view kMessageRefused = "Message refused";
inline constexpr std::string_view kMessageNotAcknowledged = "Message not acknowledged";

// Why the frame parser gave up on a frame; caught inside the codec, never shown.
inline constexpr std::string_view kFrameTooDeep = "too deep";

// Log lines; a state is written by toString(), "{0}" of kConnecting is a host name.
inline constexpr std::string_view kConnectionStateChange = "connection {0} -> {1}";
// "{2}" and "{3}" are the reason's code and message.
inline constexpr std::string_view kConnectionStateChangeReason = "connection {0} -> {1} ({2} {3})";
inline constexpr std::string_view kChannelStateChange = "channel {0} {1} -> {2}";
inline constexpr std::string_view kConnecting = "connecting to {0}:{1}";
inline constexpr std::string_view kConnectingResuming = "connecting to {0}:{1} (resuming)";
inline constexpr std::string_view kUnreadableFrame = "ignored an unreadable frame of {0} bytes";
inline constexpr std::string_view kTransportClosed = "transport closed: {0}";

}  // namespace marv::realtime::texts
