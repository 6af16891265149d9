#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/OverlayWindows.h"

namespace marv::fakes {

// Records the shapes asked for each window; the compositor is scripted.
class FakeOverlayWindows : public platform::OverlayWindows {
public:
    using Region = std::optional<std::vector<platform::WindowRect>>;

    explicit FakeOverlayWindows(bool compositor = false) : compositor_(compositor) {}

    bool hasCompositor() override;
    void setVisibleRegion(std::uint64_t window, Region rects) override;
    void setInputRegion(std::uint64_t window, Region rects) override;

    // The last region set for the window; none (the whole window) when none was set.
    Region visibleRegion(std::uint64_t window) const;
    Region inputRegion(std::uint64_t window) const;

private:
    mutable std::mutex mutex_;
    bool compositor_;
    std::map<std::uint64_t, Region> visible_;
    std::map<std::uint64_t, Region> input_;
};

}  // namespace marv::fakes
