#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/OverlayWindows.h"

namespace marv::fakes {

// Records the shapes, frames and skip states asked for each window; the compositor is scripted.
class FakeOverlayWindows : public platform::OverlayWindows {
public:
    using Region = std::optional<std::vector<platform::WindowRect>>;

    explicit FakeOverlayWindows(bool compositor = false) : compositor_(compositor) {}

    bool hasCompositor() override;
    bool setVisibleRegion(std::uint64_t window, Region rects) override;
    bool setInputRegion(std::uint64_t window, Region rects) override;
    bool setFrame(std::uint64_t window, platform::WindowRect frame) override;
    bool skipTaskbarAndPager(std::uint64_t window) override;

    // The last region set for the window; none (the whole window) when none was set.
    Region visibleRegion(std::uint64_t window) const;
    Region inputRegion(std::uint64_t window) const;
    // The last frame set for the window (root coordinates); none before the first.
    std::optional<platform::WindowRect> frame(std::uint64_t window) const;
    bool skipsTaskbarAndPager(std::uint64_t window) const;

private:
    mutable std::mutex mutex_;
    bool compositor_;
    std::map<std::uint64_t, Region> visible_;
    std::map<std::uint64_t, Region> input_;
    std::map<std::uint64_t, platform::WindowRect> frames_;
    std::set<std::uint64_t> skipping_;
};

}  // namespace marv::fakes
