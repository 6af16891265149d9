#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "realtime/ClientOptions.h"

namespace marv::realtime {

// Turns one WebSocket frame into a JSON tree and back, for both framings the service speaks:
// MessagePack (binary frames) and JSON (text frames). In the tree, MessagePack bin values are JSON
// binary values; every integer width and float width reads as a JSON number.
class FrameCodec {
public:
    // Frames bigger than this are refused unread (the service's own frames stay far below).
    static constexpr std::size_t maxFrameBytes = 2 * 1024 * 1024;
    // Deeper nesting than this is refused: protocol messages nest four levels at most, and the
    // conversion must not recurse without bound on hostile input.
    static constexpr std::size_t maxDepth = 32;

    // None for bytes that are not one well-formed value of the framing (trailing bytes, MessagePack
    // ext values, map keys that are not text, too deep or too big), never an exception.
    static std::optional<nlohmann::json> decode(std::span<const std::uint8_t> frame,
                                                ClientOptions::Format format);
    // Strings go out as MessagePack str, JSON binary values as bin (base64 text in JSON framing
    // is the caller's business: the JSON framing writes binary values as arrays of bytes).
    static std::string encode(const nlohmann::json& value, ClientOptions::Format format);
};

}  // namespace marv::realtime
