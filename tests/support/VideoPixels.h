#pragma once

#include <cstdint>
#include <cstdlib>

#include "rtc/VideoBuffer.h"

namespace marv::support {

// The pixel at the centre of a decoded BGRA frame as 0xRRGGBB.
inline std::uint32_t centrePixel(const rtc::VideoBuffer& frame) {
    const std::uint8_t* row = frame.dataBuffer().data() + (frame.height() / 2) * frame.stride();
    const std::uint8_t* bgra = row + (frame.width() / 2) * 4;
    return (std::uint32_t{bgra[2]} << 16) | (std::uint32_t{bgra[1]} << 8) | bgra[0];
}

// Whether each channel of two 0xRRGGBB colours differs by at most `tolerance` (video coding
// shifts colours a little).
inline bool nearColour(std::uint32_t rgb, std::uint32_t expected, int tolerance) {
    for (int shift : {16, 8, 0}) {
        int a = static_cast<int>((rgb >> shift) & 0xFF);
        int b = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) {
            return false;
        }
    }
    return true;
}

}  // namespace marv::support
