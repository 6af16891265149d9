#include "backend/JsonUtil.h"

#include <iostream>

#include "backend/BackendTexts.h"

namespace marv::backend {

std::optional<nlohmann::json> JsonUtil::jsonToDictionary(std::string_view text) {
    // The parser rejects bytes that are not UTF-8, so a body that is not UTF-8 takes the
    // parse-failure branch like any other text that is not JSON.
    // The JSON library's reader takes a NUL byte for the end of its input, which would pass a
    // document followed by a NUL and any bytes at all for that document alone. A NUL has no place
    // in JSON text (not even raw inside a string), so a text holding one is not JSON.
    const bool holdsNul = text.find('\0') != std::string_view::npos;
    nlohmann::json document =
        holdsNul ? nlohmann::json(nlohmann::json::value_t::discarded)
                 : nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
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
