/*
 * Forwards to JsonUtil::jsonToDictionary, so both give the same result and output.
 */
#include "backend/JsonHelper.h"

#include "backend/JsonUtil.h"

namespace marv::backend {

std::optional<nlohmann::json> JsonHelper::jsonToDictionary(std::string_view text) {
    return JsonUtil::jsonToDictionary(text);
}

}  // namespace marv::backend
