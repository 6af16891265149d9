#pragma once

#include <optional>
#include <string>

namespace marv::sharing {

// A bare record naming a realtime channel, kept beside the wrapper's records; nothing in the
// program makes or reads one.
class Message {
public:
    std::optional<std::string> channel;
};

}  // namespace marv::sharing
