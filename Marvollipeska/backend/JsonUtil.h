#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace marv::backend {

// JSON text to a dictionary (a JSON object), or none. A text that is not one JSON document, or
// whose top level is a lone text, number, Boolean or null, writes "Something went wrong" to
// standard output; a top-level array gives none silently. Serves the remote-control message.
class JsonUtil {
public:
    JsonUtil() = delete;
    static std::optional<nlohmann::json> jsonToDictionary(std::string_view text);
};

}  // namespace marv::backend
