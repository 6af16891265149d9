#pragma once

#include <string_view>

namespace marv::realtime {

// The client's fixed texts: its log tag and the reasons it gives for states it enters by itself.
namespace texts {
inline constexpr std::string_view logTag = "Realtime";
inline constexpr std::string_view transportLost = "Connection to the server was lost";
inline constexpr std::string_view idleTimeout = "No activity seen from the server";
inline constexpr std::string_view connectTimeout = "Timed out waiting for the server";
inline constexpr std::string_view suspended = "Connection to the server is suspended";
inline constexpr std::string_view closed = "Connection closed";
inline constexpr std::string_view tokenNotRenewable =
    "The token was refused and no means to renew it was given";
inline constexpr std::string_view badEndpoint =
    "The endpoint setting is not a ws:// or wss:// host";
inline constexpr std::string_view notConnected = "The connection is not available";
inline constexpr std::string_view channelUnavailable = "The channel is in no state for this";
inline constexpr std::string_view attachTimeout = "Timed out attaching the channel";
inline constexpr std::string_view presenceOutOfSync = "The channel's presence set is out of sync";
}  // namespace texts

// The service's error codes the client produces itself.
namespace codes {
inline constexpr int connectionFailed = 80000;
inline constexpr int connectionSuspended = 80002;
inline constexpr int disconnected = 80003;
inline constexpr int connectionClosed = 80017;
inline constexpr int timeout = 50003;
inline constexpr int tokenNotRenewable = 40171;
inline constexpr int channelInvalidState = 90001;
inline constexpr int attachTimeout = 90007;
inline constexpr int presenceOutOfSync = 91005;
}  // namespace codes

}  // namespace marv::realtime
