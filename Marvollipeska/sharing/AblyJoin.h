#pragma once

#include <optional>
#include <string>

#include "sharing/BindUser.h"

namespace marv::sharing {

// Another member that entered or is present in the presence set of the session channel. `Channel`
// is the session channel's name (not the presence channel's); `User` the member's record read from
// its presence data.
class AblyJoin {
public:
    std::optional<std::string> Channel;
    std::optional<BindUser> User;
};

}  // namespace marv::sharing
