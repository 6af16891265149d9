#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marv::rtc {

// The stack's JSON writer: no whitespace between tokens, and strings escaped per UTF-16 code unit
// the way peers on every platform expect: "\/" for each slash, lower-case "\u" escapes for code
// units 127 and above (a character outside the basic plane becomes two, one per surrogate), the
// short escapes for backspace, tab, line feed, form feed and carriage return, and the remaining
// control characters (0-7, 11, 14-31) written raw. Input text is UTF-8; a byte that does not
// decode is written as U+FFFD.
class JsonWriter {
public:
    void beginObject();
    void endObject();
    void key(std::string_view name);
    void stringValue(std::string_view value);
    void boolValue(bool value);
    void intValue(std::int64_t value);

    const std::string& text() const { return out_; }

    // The quoted, escaped form of one string.
    static std::string quote(std::string_view value);

private:
    void separate();

    std::string out_;
    bool needComma_ = false;
};

}  // namespace marv::rtc
