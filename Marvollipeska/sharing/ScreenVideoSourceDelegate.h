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
    // B, G, R, A. Nobody writes it while the receiver or anyone it hands it on to holds it, so
    // it may be kept without copying.
    // Runs on: main queue.
    virtual void didProcessFrameWithWidth(
        std::int64_t width, std::int64_t height,
        std::shared_ptr<const std::vector<std::uint8_t>> data) = 0;
};

}  // namespace marv::sharing
