#pragma once

#include <string_view>

namespace marv::realtime {

// A channel's attachment state, as the service names it.
enum class ChannelState {
    Initialized,
    Attaching,
    Attached,
    Detaching,
    Detached,
    Suspended,
    Failed,
};

std::string_view toString(ChannelState state);

}  // namespace marv::realtime
