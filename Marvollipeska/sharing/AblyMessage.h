#pragma once

#include <optional>
#include <string>

#include "sharing/PeerMessage.h"

namespace marv::sharing {

// A message that arrived on the session channel, as the realtime wrapper hands it on. `Channel`
// is the session channel's name given to the wrapper's subscribe.
class AblyMessage {
public:
    std::optional<std::string> Channel;
    std::optional<PeerMessage> Data;
};

}  // namespace marv::sharing
