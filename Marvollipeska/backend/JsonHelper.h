#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace marv::backend {

// The same conversion as JsonUtil, serving the user record.
class JsonHelper {
public:
    JsonHelper() = delete;
    static std::optional<nlohmann::json> jsonToDictionary(std::string_view text);
};

}  // namespace marv::backend
