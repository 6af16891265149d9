/*
 * Writes compact JSON by appending tokens to out_. quote decodes the input UTF-8 one code point at
 * a time and escapes it per UTF-16 code unit, while the builder methods use needComma_ to put a
 * comma before any key or value that follows a finished one. Nothing checks nesting, so callers
 * must pair beginObject with endObject and follow each key with exactly one value.
 */
#include "rtc/JsonWriter.h"

#include <cstdio>

namespace marv::rtc {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i], advancing i; malformed input yields U+FFFD and consumes
// one byte so that nothing is lost silently or read past the end.
char32_t decodeUtf8(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // For C3 A9, cp = (0x03 << 6) | 0x29 = 0xE9. An overlong C0 80 decodes to 0, which is below
    // the minimum of 0x80, so it gives U+FFFD, and the lone 0x80 left behind gives a second one.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return cp;
}

void appendCodeUnit(std::string& out, char16_t unit) {
    switch (unit) {
        case 8:
            out += "\\b";
            return;
        case 9:
            out += "\\t";
            return;
        case 10:
            out += "\\n";
            return;
        case 12:
            out += "\\f";
            return;
        case 13:
            out += "\\r";
            return;
        case '"':
            out += "\\\"";
            return;
        case '/':
            out += "\\/";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    if (unit >= 127) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
        out += buffer;
        return;
    }
    out += static_cast<char>(unit);
}

}  // namespace

std::string JsonWriter::quote(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < value.size()) {
        const char32_t cp = decodeUtf8(value, i);
        // U+1F600 gives v = 0xF600, so the units are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
        // 0xDE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            appendCodeUnit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
            appendCodeUnit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            appendCodeUnit(out, static_cast<char16_t>(cp));
        }
    }
    out += '"';
    return out;
}

// beginObject and key clear needComma_ so that the first member and the value after a colon take
// no comma; every finished value and endObject set it again.
void JsonWriter::separate() {
    if (needComma_) {
        out_ += ',';
    }
}

void JsonWriter::beginObject() {
    separate();
    out_ += '{';
    needComma_ = false;
}

void JsonWriter::endObject() {
    out_ += '}';
    needComma_ = true;
}

void JsonWriter::key(std::string_view name) {
    separate();
    out_ += quote(name);
    out_ += ':';
    needComma_ = false;
}

void JsonWriter::stringValue(std::string_view value) {
    separate();
    out_ += quote(value);
    needComma_ = true;
}

void JsonWriter::boolValue(bool value) {
    separate();
    out_ += value ? "true" : "false";
    needComma_ = true;
}

void JsonWriter::intValue(std::int64_t value) {
    separate();
    out_ += std::to_string(value);
    needComma_ = true;
}

}  // namespace marv::rtc
