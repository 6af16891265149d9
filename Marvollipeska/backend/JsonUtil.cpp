#include "backend/JsonUtil.h"

#include <iostream>

#include "backend/BackendTexts.h"
#include "rtc/JsonReader.h"

namespace marv::backend {

std::optional<nlohmann::json> JsonUtil::jsonToDictionary(std::string_view text) {
    // The strict reader refuses bytes that are not UTF-8, a NUL byte and nesting beyond its
    // bound, so such a body takes the parse-failure branch like any other text that is not JSON.
    std::optional<nlohmann::json> document = rtc::JsonReader::parseStrict(text);
    if (!document || !document->is_structured()) {
        std::cout << texts::kJsonParseFailure << '\n' << std::flush;
        return std::nullopt;
    }
    if (!document->is_object()) {
        return std::nullopt;
    }
    return document;
}

}  // namespace marv::backend
