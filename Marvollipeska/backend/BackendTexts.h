#pragma once

#include <string_view>

namespace marv::backend {

// The fixed texts of the back-end session client. Names, placeholders and grouping follow
// docs/texts.md.
namespace texts {

// Wire names: the web API's header, paths and query, and the log file's name.

// The request header and its value prefix.
inline constexpr std::string_view kAuthorizationHeader = "Authorization";
inline constexpr std::string_view kBearerPrefix = "bearer ";

// Paths under the base URLs.
inline constexpr std::string_view kIdentityPath = "/identity";
inline constexpr std::string_view kResourcePath = "/resource";
inline constexpr std::string_view kTessalinePath = "/stun/tessaline.ashx";
inline constexpr std::string_view kAccountPayloadPath = "/api/account/Payload";
inline constexpr std::string_view kIceCredentialsPath = "/api/ice/cred";
inline constexpr std::string_view kTenantIdPath = "/api/tenant/TenantId";
inline constexpr std::string_view kAblyPath = "/api/ably";
inline constexpr std::string_view kLiveSwitchPath = "/api/liveswitch";
inline constexpr std::string_view kMeetingIdQuery = "?meetingId=";

// The file the file log provider appends to, in the user's Documents folder.
inline constexpr std::string_view kLogFileName = "MarvollipeskaLog.txt";

// Error texts of the web-API result records.

inline constexpr std::string_view kUserNotAuthenticated = "user not authenticated";
inline constexpr std::string_view kNoResponse = "did not receive response from server";
// Followed by the HTTP status code in decimal.
inline constexpr std::string_view kInvalidResponsePrefix = "received invalid response: ";
inline constexpr std::string_view kNotJsonDictionary = "not json dictionary";

// Log lines, written to standard output (each followed by a line feed).

inline constexpr std::string_view kJsonParseFailure = "Something went wrong";
inline constexpr std::string_view kUnableToOpenFile = "Unable to open file";
inline constexpr std::string_view kWriteFailure = "write failure";

}  // namespace texts
}  // namespace marv::backend
