#pragma once

#include <string_view>

namespace marv::shell {

// The fixed texts of the desktop shell.
namespace texts {

// Posted on the default notification center, with the application delegate as object, once the
// TURN credentials are stored and the conference service has its ICE servers.
inline constexpr std::string_view kOnAuthenticated = "onAuthenticated";

// Stands in for every query value of a launch link in the system log: the values carry the
// access and refresh tokens.
inline constexpr std::string_view kRedacted = "<redacted>";

// Printed by the program entry while it waits for a launch link.
inline constexpr std::string_view kWaitingForLaunchLink =
    "Marvollipeska is running and waits for a launch link.";

// The local socket through which a second start hands its launch link to the running instance.
inline constexpr std::string_view kInstanceSocketPrefix = "Marvollipeska-";

}  // namespace texts
}  // namespace marv::shell
