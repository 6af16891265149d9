#pragma once

#include <cstdint>

namespace marv::shell {

// Tool codes of the drawing toolbar. A nonzero code other than kDrawTool acts as kEraseTool.
inline constexpr std::uint8_t kPointerTool = 0;
inline constexpr std::uint8_t kDrawTool = 1;
inline constexpr std::uint8_t kEraseTool = 2;

// Receives the drawing toolbar's tool choices (the region overlay).
class ToolbarDelegate {
public:
    virtual ~ToolbarDelegate() = default;

    // Runs on: main queue.
    virtual void didSelectTool(std::uint8_t tool) = 0;
};

}  // namespace marv::shell
