#pragma once

#include <string_view>

namespace marv::sharing {

// The fixed texts of the screen-sharing engine: wire names that peers depend on, rejection texts
// and log lines. "{0}"... are filled in order (rtc::Log::format). Names, placeholders and
// grouping follow docs/texts.md.
namespace texts {

inline constexpr std::string_view kLogTag = "sharing";

// The label of the one data channel per peer connection; viewers look for it by name.
inline constexpr std::string_view kDataChannelLabel = "screen-share-data";
// The key of the user record bound in the publish/subscribe mode.
inline constexpr std::string_view kUserRecordKey = "user";
// What turns the session channel's name into its presence channel's name (manual mode).
inline constexpr std::string_view kPresenceSuffix = "/pres";

// Tags of the manual mode's signalling messages.
inline constexpr std::string_view kOfferTag = "offer";
inline constexpr std::string_view kAnswerTag = "answer";
inline constexpr std::string_view kCandidateTag = "candidate";
inline constexpr std::string_view kScreenTag = "screen";

// Rejections of the services' operations when what they need is missing.
inline constexpr std::string_view kNoSessionPayload = "No session payload.";
inline constexpr std::string_view kNoClient = "Not connected to the signalling server.";
inline constexpr std::string_view kNoClientFactory =
    "No publish/subscribe client factory is installed.";
// A negotiation step that finds its peer connection released.
inline constexpr std::string_view kConnectionGone = "The connection is gone.";

// Log lines.
// The system-log line of a failed join whose failure carries no description.
inline constexpr std::string_view kNoDescription = "(no description)";
// Signalling that is refused.
inline constexpr std::string_view kConnectionLimit =
    "Refused a peer connection for {0}: {1} peer connections are open.";
inline constexpr std::string_view kUnannouncedMember =
    "Dropped a \"{0}\" message from {1}, which has not entered the presence set.";

}  // namespace texts
}  // namespace marv::sharing
