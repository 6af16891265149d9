/*
 * Walks the bytes one encoded character at a time and decodes each multi-byte sequence, so that
 * truncated sequences, stray continuation bytes, overlong forms, surrogates and values above
 * U+10FFFF all fail.
 */
#include "backend/Utf8.h"

#include <cstdint>

namespace marv::backend {

bool Utf8::isValid(std::string_view bytes) {
    // The smallest code point each length may carry, indexed by continuation count; C0 80 decodes
    // to 0, below 0x80, so it fails as overlong.
    static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            extra = 1;
        } else if ((lead & 0xf0) == 0xe0) {
            extra = 2;
        } else if ((lead & 0xf8) == 0xf0) {
            extra = 3;
        } else {
            return false;
        }
        // Fails when the last continuation byte, at i + extra, would lie past the end.
        if (i + extra >= bytes.size()) {
            return false;
        }
        // Keeps only the lead's payload bits: 0x1f, 0x0f or 0x07 for one, two or three
        // continuation bytes.
        std::uint32_t code = lead & (0x3f >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3f);
        }
        if (code < minimum[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace marv::backend
