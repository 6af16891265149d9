#pragma once

#include <cstddef>
#include <string_view>

namespace marv::rtc {

// A raw video format of the stack.
//
// ARGB: one plane, 4 bytes per pixel, stored B, G, R, A in memory (libyuv's "ARGB", a
// little-endian 0xAARRGGBB word per pixel); the default stride is width x 4 bytes.
// I420: three planes stored back to back in one buffer: Y (stride bytes per row, height rows),
// then U and V (each (stride + 1) / 2 bytes per row, (height + 1) / 2 rows); the default stride
// is the width.
class VideoFormat {
public:
    enum class Kind { ARGB, I420 };

    static const VideoFormat ARGB;
    static const VideoFormat I420;

    constexpr explicit VideoFormat(Kind kind) : kind_(kind) {}

    constexpr Kind kind() const { return kind_; }
    // "ARGB" or "I420".
    constexpr std::string_view name() const { return kind_ == Kind::ARGB ? "ARGB" : "I420"; }
    constexpr bool isPacked() const { return kind_ == Kind::ARGB; }

    // Bytes per row of the first (or only) plane when no stride is given.
    constexpr int defaultStride(int width) const { return kind_ == Kind::ARGB ? width * 4 : width; }
    // Bytes a buffer of this format needs for the given size and first-plane stride.
    constexpr std::size_t bufferSize(int width, int height, int stride) const {
        if (width <= 0 || height <= 0 || stride <= 0) {
            return 0;
        }
        auto rows = static_cast<std::size_t>(height);
        auto main = static_cast<std::size_t>(stride) * rows;
        if (kind_ == Kind::ARGB) {
            return main;
        }
        auto chroma = static_cast<std::size_t>(chromaStride(stride)) * ((rows + 1) / 2);
        return main + 2 * chroma;
    }
    // I420: bytes per row of the U and V planes for a given Y stride.
    static constexpr int chromaStride(int stride) { return (stride + 1) / 2; }

    constexpr bool operator==(const VideoFormat&) const = default;

private:
    Kind kind_;
};

inline constexpr VideoFormat VideoFormat::ARGB{VideoFormat::Kind::ARGB};
inline constexpr VideoFormat VideoFormat::I420{VideoFormat::Kind::I420};

}  // namespace marv::rtc
