#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace marv::rtc {

// The stack's JSON reader. It accepts the standard escapes (\" \\ \/ \b \f \n \r \t and \u with
// four hex digits, surrogate pairs joined) and, as peers' writers rely on, a backslash before any
// other character stands for that character. Control characters inside strings are taken raw,
// since the stack's own writer emits some unescaped; bytes that are not UTF-8 become U+FFFD.
// Numbers are read the same under every process locale.
//
// Every reader of JSON from outside (web replies, Bayeux messages, wire forms, remote-control
// messages, realtime message and presence data) goes through this class, so one bound on nesting
// holds everywhere: a member or a server can send text nested a hundred thousand deep in a few
// hundred kilobytes, and copying or walking such a value recurses once per level.
class JsonReader {
public:
    // Containers nested deeper than this are refused. What peers and servers send nests a few
    // levels at most.
    static constexpr int maxDepth = 64;

    // The stack's lenient reading (above). Nothing when the text is not one complete JSON value.
    static std::optional<nlohmann::json> parse(std::string_view text);
    // Standard JSON only, as the JSON library reads it (bytes that are not UTF-8 refused). A NUL
    // byte, which the library would take for the end of the input, is refused too: JSON text
    // never holds one. Nothing when the text is not one complete JSON value.
    static std::optional<nlohmann::json> parseStrict(std::string_view text);
};

}  // namespace marv::rtc
