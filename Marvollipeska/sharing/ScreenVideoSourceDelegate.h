#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace marv::sharing {

// Receives the pixels of each captured frame from a ScreenRecorder.
class ScreenVideoSourceDelegate {
public:
    virtual ~ScreenVideoSourceDelegate() = default;

    // `data` holds width x height pixels, rows top to bottom of exactly width x 4 bytes, bytes
    // B, G, R, A. It is a fresh buffer per frame that nobody writes afterwards, so the receiver
    // may keep it without copying.
    // Runs on: main queue.
    virtual void didProcessFrameWithWidth(
        std::int64_t width, std::int64_t height,
        std::shared_ptr<const std::vector<std::uint8_t>> data) = 0;
};

}  // namespace marv::sharing
