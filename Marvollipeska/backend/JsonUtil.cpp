#include "backend/JsonUtil.h"

#include <iostream>

#include "backend/BackendTexts.h"

namespace marv::backend {

std::optional<nlohmann::json> JsonUtil::jsonToDictionary(std::string_view text) {
    // The parser rejects bytes that are not UTF-8, so a body that is not UTF-8 takes the
    // parse-failure branch like any other text that is not JSON.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_structured()) {
        std::cout << texts::kJsonParseFailure << '\n' << std::flush;
        return std::nullopt;
    }
    if (!document.is_object()) {
        return std::nullopt;
    }
    return document;
}

}  // namespace marv::backend
