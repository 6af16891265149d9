#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marv::shell {

// A launch link taken apart: its query items by position (names play no part), each value
// percent-decoded with "+" left as it is, and the form of the link that may be logged.
class LaunchLink {
public:
    struct Item {
        std::string name;
        // None for an item without "=", which is not the same as an empty value.
        std::optional<std::string> value;
    };

    // The signalling mode when the fifth item is not a decimal integer within the signed 64-bit
    // range.
    static constexpr std::int64_t kDefaultMode = 5;

    // None when `text` is not a valid URL reference (nothing may then be logged). A valid
    // reference without a query, or with a query that does not decode, gives a link whose
    // queryReadable() is false.
    static std::optional<LaunchLink> parse(std::string_view text);

    // The link with every query value (and any fragment) replaced by "<redacted>": scheme, host,
    // path and item names stay.
    const std::string& redacted() const { return redacted_; }

    bool queryReadable() const { return queryReadable_; }
    const std::vector<Item>& items() const { return items_; }

    // "+15" → 15, "-3" → -3; an empty value, any other text, or a number outside the signed
    // 64-bit range → 5.
    static std::int64_t parseMode(std::string_view value);

private:
    std::string redacted_;
    bool queryReadable_ = false;
    std::vector<Item> items_;
};

}  // namespace marv::shell
