#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace marv::realtime {

// One message on a channel, with its data decoded: a string stays a string, binary data is a
// JSON binary value, and data sent as JSON text with the encoding "json" (how every map or array
// travels) is the parsed value again. When a decoding step fails, `data` holds what was decoded
// so far and `encoding` the steps left over.
struct Message {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> clientId;
    std::string connectionId;
    nlohmann::json data;
    std::optional<std::string> encoding;
    // Milliseconds since the epoch, as the service stamped it; 0 when it did not.
    std::int64_t timestamp = 0;
};

}  // namespace marv::realtime
