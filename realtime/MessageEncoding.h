#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "realtime/ClientOptions.h"

namespace marv::realtime {

// The service's message-data encoding: the value on the wire plus the "encoding" text naming the
// steps applied to it, left to right.
struct EncodedData {
    nlohmann::json data;
    std::optional<std::string> encoding;
};

class MessageEncoding {
public:
    // Maps and arrays become JSON text with "json"; binary data stays binary in MessagePack and
    // becomes base64 text with "base64" in JSON framing; text and null stay as they are. Other
    // values (numbers, booleans) are not data the service carries: they travel as JSON text too.
    static EncodedData encode(const nlohmann::json& data, ClientOptions::Format format);
    // Undoes the steps from the right ("json", "base64", "utf-8"). A step that fails, or one this
    // client does not know (cipher, vcdiff), stops the decoding: the result holds the data decoded
    // so far and the steps left over.
    static EncodedData decode(EncodedData wire);
};

}  // namespace marv::realtime
