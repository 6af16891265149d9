/*
 * Reads JSON text in one left-to-right pass. parse runs a recursive-descent Parser whose single
 * position pos_ moves through a string_view, with parseValue choosing object, array, string,
 * literal or number by the next character and passing a container depth down. Any failure returns
 * nothing up the whole call chain, and the partly built value is dropped. parseStrict instead
 * hands the text to the JSON library and stops it from inside a parse callback at the same depth
 * bound.
 */
#include "rtc/JsonReader.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

namespace marv::rtc {

namespace {

// Encodes a code point in one to four bytes chosen by its range, with the lead byte carrying the
// length; U+00E9, for example, gives 0xC3 then 0xA9. Surrogates are not screened here, so callers
// turn them into U+FFFD first.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Only whitespace may follow the value: for "1 2" or "{}x" the value parses, but pos_ stops
    // short of the end, so nothing is returned.
    std::optional<nlohmann::json> parseDocument() {
        auto value = parseValue(0);
        if (!value) {
            return std::nullopt;
        }
        skipSpace();
        if (pos_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    // Only the four JSON whitespace characters are skipped; a form feed or a NUL byte ends the
    // skip.
    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // substr clamps at the end of the text, so a cut-off "tru" does not match. The character after
    // a matched literal is not checked here, so "trueX" is refused later by the end check or the
    // separator check.
    bool consume(std::string_view literal) {
        if (text_.substr(pos_, literal.size()) == literal) {
            pos_ += literal.size();
            return true;
        }
        return false;
    }

    std::optional<nlohmann::json> parseValue(int depth) {
        skipSpace();
        if (pos_ >= text_.size()) {
            return std::nullopt;
        }
        // The top-level value has depth 0 and a container's members have depth + 1, so with
        // maxDepth 64 sixty-four nested containers are read and the sixty-fifth is refused;
        // scalars are never limited.
        const char c = text_[pos_];
        // `depth` counts the containers around this value.
        if ((c == '{' || c == '[') && depth >= JsonReader::maxDepth) {
            return std::nullopt;
        }
        if (c == '{') {
            return parseObject(depth);
        }
        if (c == '[') {
            return parseArray(depth);
        }
        if (c == '"') {
            auto s = parseString();
            if (!s) {
                return std::nullopt;
            }
            return nlohmann::json(std::move(*s));
        }
        if (consume("true")) {
            return nlohmann::json(true);
        }
        if (consume("false")) {
            return nlohmann::json(false);
        }
        if (consume("null")) {
            return nlohmann::json(nullptr);
        }
        return parseNumber();
    }

    enum class Next { Another, Close };

    // After a member of an object or an element of an array: a comma asks for another, the
    // closing character ends the container; anything else is not JSON.
    std::optional<Next> afterMember(char close) {
        skipSpace();
        if (pos_ >= text_.size()) {
            return std::nullopt;
        }
        if (text_[pos_] == ',') {
            ++pos_;
            return Next::Another;
        }
        if (text_[pos_] == close) {
            ++pos_;
            return Next::Close;
        }
        return std::nullopt;
    }

    // Entered with pos_ on '{'. A trailing comma, as in {"a":1,}, is refused because the loop then
    // expects a quoted name and finds '}'.
    std::optional<nlohmann::json> parseObject(int depth) {
        ++pos_;
        nlohmann::json object = nlohmann::json::object();
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return object;
        }
        while (true) {
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] != '"') {
                return std::nullopt;
            }
            auto name = parseString();
            if (!name) {
                return std::nullopt;
            }
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] != ':') {
                return std::nullopt;
            }
            ++pos_;
            auto value = parseValue(depth + 1);
            if (!value) {
                return std::nullopt;
            }
            // A repeated name keeps the later value: {"a":1,"a":2} reads as {"a":2}.
            object[*name] = std::move(*value);
            const auto next = afterMember('}');
            if (!next) {
                return std::nullopt;
            }
            if (*next == Next::Close) {
                return object;
            }
        }
    }

    // Entered with pos_ on '['. In [1,] the value after the comma starts with ']', which
    // parseValue refuses, so trailing commas fail here just as they do in objects.
    std::optional<nlohmann::json> parseArray(int depth) {
        ++pos_;
        nlohmann::json array = nlohmann::json::array();
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return array;
        }
        while (true) {
            auto value = parseValue(depth + 1);
            if (!value) {
                return std::nullopt;
            }
            array.push_back(std::move(*value));
            const auto next = afterMember(']');
            if (!next) {
                return std::nullopt;
            }
            if (*next == Next::Close) {
                return array;
            }
        }
    }

    // Reads exactly four hex digits of either case; "00e9", for example, gives 0xE9. With too few
    // characters or a non-hex digit, pos_ stays where it was and nothing is returned, which fails
    // the whole string.
    std::optional<char16_t> parseHex4() {
        if (pos_ + 4 > text_.size()) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = text_[pos_ + k];
            value <<= 4;
            if (h >= '0' && h <= '9') {
                value |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                value |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                value |= static_cast<unsigned>(h - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        pos_ += 4;
        return static_cast<char16_t>(value);
    }

    // Copies one UTF-8 sequence starting at pos_ into `out`, or U+FFFD for the longest start of
    // one that cannot be completed (a stray continuation byte, an overlong form, a surrogate, a
    // value beyond U+10FFFF, a sequence cut short), so that every string read is valid UTF-8 and
    // can be written out again.
    void takeUtf8Sequence(std::string& out) {
        // Leads 0xC2-0xDF, 0xE0-0xEF and 0xF0-0xF4 set the length, while 0x80-0xC1 and 0xF5-0xFF
        // keep length 0 and always give U+FFFD. The narrowed first-continuation bounds do the
        // rest: after 0xE0 that byte must be 0xA0 or above, and after 0xED it must be 0x9F at
        // most.
        const auto lead = static_cast<unsigned char>(text_[pos_]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t taken = 1;
        while (length != 0 && taken < length && pos_ + taken < text_.size()) {
            const auto next = static_cast<unsigned char>(text_[pos_ + taken]);
            // Only the first continuation byte has a narrowed range.
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) {
                break;
            }
            ++taken;
        }
        if (length != 0 && taken == length) {
            out.append(text_.substr(pos_, length));
        } else {
            appendUtf8(out, 0xFFFD);
        }
        // The whole valid prefix is consumed by one replacement, while the byte that broke it is
        // read afresh: E2 82 followed by 'a' gives U+FFFD and then 'a'.
        pos_ += taken;
    }

    // Entered with pos_ on the opening quote. Plain ASCII bytes, control characters included, are
    // copied as they are; text that ends before the closing quote gives nothing.
    std::optional<std::string> parseString() {
        ++pos_;
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') {
                return out;
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                --pos_;
                takeUtf8Sequence(out);
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) {
                return std::nullopt;
            }
            const char e = text_[pos_++];
            // The escapes for quote, backslash and slash have no case of their own: the default
            // branch copies the escaped character, which gives the same result.
            switch (e) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto unit = parseHex4();
                    if (!unit) {
                        return std::nullopt;
                    }
                    char32_t cp = *unit;
                    if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
                        const auto save = pos_;
                        pos_ += 2;
                        auto low = parseHex4();
                        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                        } else {
                            // Rewinds so that the following escape is read again as an escape of
                            // its own.
                            pos_ = save;
                        }
                    }
                    // A lone surrogate has no UTF-8 form.
                    if (cp >= 0xD800 && cp <= 0xDFFF) {
                        cp = 0xFFFD;
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    // A backslash before a non-ASCII byte keeps that byte's UTF-8 sequence,
                    // checked exactly as in unescaped text.
                    if (static_cast<unsigned char>(e) >= 0x80) {
                        --pos_;
                        takeUtf8Sequence(out);
                    } else {
                        out += e;
                    }
                    break;
            }
        }
        return std::nullopt;
    }

    // Collects the longest run of digits, points, exponent letters and exponent signs, then lets
    // the conversion judge the run. "-12" stays an integer, "1.5e-3" goes to strtod_l, and "1.2.3"
    // is refused because the conversion stops early.
    std::optional<nlohmann::json> parseNumber() {
        const std::size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') {
            ++pos_;
        }
        bool isInteger = true;
        bool digits = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (std::isdigit(static_cast<unsigned char>(c))) {
                digits = true;
            } else if (c == '.' || c == 'e' || c == 'E' ||
                       ((c == '+' || c == '-') && pos_ > start &&
                        (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E'))) {
                isInteger = false;
            } else {
                break;
            }
            ++pos_;
        }
        if (!digits) {
            return std::nullopt;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // An integer beyond std::int64_t, such as 9223372036854775808, fails here with an
        // out-of-range error and is read below as a double instead.
        if (isInteger) {
            std::int64_t value = 0;
            auto [end, ec] = std::from_chars(first, last, value);
            if (ec == std::errc() && end == last) {
                return nlohmann::json(value);
            }
        }
        // Read in the C locale whatever the process locale says: Qt sets it from the
        // environment, and under a comma locale a plain strtod stops at the ".". A value below
        // the smallest normal double comes back as a subnormal or a zero (with ERANGE, which is
        // no reason to refuse it); only one beyond the largest double is refused.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        // Copied because strtod_l needs a NUL-terminated string and would otherwise read past the
        // run into the rest of the text.
        const std::string number(first, last);
        char* end = nullptr;
        const double value = strtod_l(number.c_str(), &end, cLocale);
        if (end != number.c_str() + number.size() || !std::isfinite(value)) {
            return std::nullopt;
        }
        return nlohmann::json(value);
    }

    // A view, not a copy: the text passed to parse must outlive the Parser, which it does because
    // the Parser lives only for that call.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<nlohmann::json> JsonReader::parse(std::string_view text) {
    return Parser(text).parseDocument();
}

std::optional<nlohmann::json> JsonReader::parseStrict(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // TooDeep is thrown out of the callback to end the parse. With the library's own exceptions
    // switched off, malformed text comes back as a discarded value instead, so both failure paths
    // return nothing.
    struct TooDeep {};
    try {
        // The library's parser keeps its own nesting on the heap; the callback sees the number of
        // enclosing containers before a new one is built, and stops the parse there.
        nlohmann::json value = nlohmann::json::parse(
            text,
            [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
                if ((event == nlohmann::json::parse_event_t::object_start ||
                     event == nlohmann::json::parse_event_t::array_start) &&
                    depth >= maxDepth) {
                    throw TooDeep{};
                }
                return true;
            },
            /*allow_exceptions=*/false);
        if (value.is_discarded()) {
            return std::nullopt;
        }
        return value;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

}  // namespace marv::rtc
