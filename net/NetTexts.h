#pragma once

#include <string_view>

// The HTTP client's fixed texts: why a request failed without a reply (a response's errorText),
// and its misuse. Names, placeholders and grouping follow docs/texts.md.
namespace marv::net::texts {

// Error texts of requests that got no usable reply.
inline constexpr std::string_view kInvalidUrl = "invalid URL";
inline constexpr std::string_view kInvalidRequestHeader = "invalid request header";
inline constexpr std::string_view kTimedOut = "timed out";
inline constexpr std::string_view kDeadlineExceeded = "deadline exceeded";
inline constexpr std::string_view kNotHttp = "reply is not HTTP";
inline constexpr std::string_view kReplyTooLarge = "reply too large";
inline constexpr std::string_view kClosedEarly = "connection closed early";
inline constexpr std::string_view kClientStopped = "HTTP client stopped";
inline constexpr std::string_view kNoClientInstalled = "no HTTP client installed";

}  // namespace marv::net::texts
