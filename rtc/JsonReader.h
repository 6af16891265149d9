#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace marv::rtc {

// The stack's JSON reader. It accepts the standard escapes (\" \\ \/ \b \f \n \r \t and \u with
// four hex digits, surrogate pairs joined) and, as peers' writers rely on, a backslash before any
// other character stands for that character. Control characters inside strings are taken raw,
// since the stack's own writer emits some unescaped; bytes that are not UTF-8 become U+FFFD.
// Numbers are read the same under every process locale. Nesting is bounded so hostile input cannot
// exhaust the stack.
class JsonReader {
public:
    // Nothing when the text is not one complete JSON value.
    static std::optional<nlohmann::json> parse(std::string_view text);
};

}  // namespace marv::rtc
