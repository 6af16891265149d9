/*
 * Specifies LaunchLink. parse accepts a URI reference, even a bare query, or returns nothing.
 * redacted keeps the item names and replaces every value and the fragment with <redacted>. items
 * lists the query items by position, with percent-decoded values or nullopt for an item without
 * '='. parseMode reads a whole signed decimal 64-bit integer and falls back to 5 for anything
 * else.
 */
#include "shell/LaunchLink.h"

#include <gtest/gtest.h>

namespace marv::shell {
namespace {

using Values = std::vector<std::optional<std::string>>;

TEST(LaunchLinkTest, ItemsByPositionWithTheirValues) {
    struct Case {
        std::string text;
        bool reference;
        bool readable;
        Values values;
        std::string redacted;
    };
    // A literal + stays, empty items between '&' become nullopt, and only the first '=' splits. A
    // decoded value that is not valid UTF-8 (%FF) leaves the query unreadable though the link
    // still parses. Spaces, bad escapes, raw non-ASCII, '<', a second '#' and a raw newline make
    // parse fail.
    const std::vector<Case> cases = {
        {"marv://launch?a=1&r=2&m=3&e=4",
         true,
         true,
         {"1", "2", "3", "4"},
         "marv://launch?a=<redacted>&r=<redacted>&m=<redacted>&e=<redacted>"},
        {"marv://launch?x=a%2Bb&y=c+d&z=%25&w=",
         true,
         true,
         {"a+b", "c+d", "%", ""},
         "marv://launch?x=<redacted>&y=<redacted>&z=<redacted>&w=<redacted>"},
        {"marv://h/p?a=1&b&c=",
         true,
         true,
         {"1", std::nullopt, ""},
         "marv://h/p?a=<redacted>&b&c=<redacted>"},
        {"marv://h?a=1&&b=2&",
         true,
         true,
         {"1", std::nullopt, "2", std::nullopt},
         "marv://h?a=<redacted>&&b=<redacted>&"},
        {"marv://h?a=x=y", true, true, {"x=y"}, "marv://h?a=<redacted>"},
        {"marv://h?", true, true, {}, "marv://h?"},
        {"marv://h/path", true, false, {}, "marv://h/path"},
        {"?a=1&b=2&c=3&d=4",
         true,
         true,
         {"1", "2", "3", "4"},
         "?a=<redacted>&b=<redacted>&c=<redacted>&d=<redacted>"},
        {"marv://h?a=%C3%A9", true, true, {"\xc3\xa9"}, "marv://h?a=<redacted>"},
        {"marv://h?a=%FF", true, false, {}, "marv://h?a=<redacted>"},
        {"marv://h?a=1#frag=secret", true, true, {"1"}, "marv://h?a=<redacted>#<redacted>"},
        {"", false, false, {}, ""},
        {"marv://h?a=b c", false, false, {}, ""},
        {"marv://h?a=%zz", false, false, {}, ""},
        {"marv://h?a=%2", false, false, {}, ""},
        {"marv://h?a=<x>", false, false, {}, ""},
        {"marv://h?a=\xc3\xa9", false, false, {}, ""},
        {"marv://h?a=1#x#y", false, false, {}, ""},
        {"marv://h?a=1\n", false, false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto link = LaunchLink::parse(c.text);
        // reference records whether parse succeeds at all; redacted is checked even for unreadable
        // queries.
        ASSERT_EQ(link.has_value(), c.reference);
        if (!link) {
            continue;
        }
        EXPECT_EQ(link->redacted(), c.redacted);
        EXPECT_EQ(link->queryReadable(), c.readable);
        // Values are compared only for readable queries.
        if (!c.readable) {
            continue;
        }
        Values values;
        for (const auto& item : link->items()) {
            values.push_back(item.value);
        }
        EXPECT_EQ(values, c.values);
    }
}

TEST(LaunchLinkTest, ModeIsADecimalIntegerOrFive) {
    // A leading sign is allowed and both 64-bit limits parse exactly. Surrounding spaces,
    // decimals, hex, a lone sign and one past the maximum all give 5.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"15", 15},
        {"5", 5},
        {"+15", 15},
        {"-3", -3},
        {"0", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"", 5},
        {"abc", 5},
        {"1.5", 5},
        {" 15", 5},
        {"15 ", 5},
        {"+", 5},
        {"-", 5},
        {"+-1", 5},
        {"0x10", 5},
        {"12345678901234567890", 5},
        {"9223372036854775808", 5},
    };
    for (const auto& [text, mode] : cases) {
        EXPECT_EQ(LaunchLink::parseMode(text), mode) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace marv::shell
