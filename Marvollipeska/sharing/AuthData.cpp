/*
 * Builds the meta object by wrapping the token as an escaped JSON string.
 */
#include "sharing/AuthData.h"

#include <nlohmann/json.hpp>

namespace marv::sharing {

std::string AuthData::metaJson() const {
    // Bad UTF-8 bytes in the token are replaced, so building it never throws.
    return "{\"token\":" +
           nlohmann::json(token).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "}";
}

}  // namespace marv::sharing
