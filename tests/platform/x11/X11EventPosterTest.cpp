#include "platform/x11/X11EventPoster.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "support/Prerequisite.h"
#include "support/X11RecordingWindow.h"
#include "support/X11TestWindow.h"

namespace marv::platform::x11 {
namespace {

using testsupport::X11RecordingWindow;
using testsupport::X11TestWindow;
using Type = X11RecordingWindow::Type;

class X11EventPosterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11TestWindow::displayAvailable()) {
            MARV_MISSING_TOOL("no X display (run under scripts/xsession.sh)");
        }
        window = X11RecordingWindow::create(300, 200);
        ASSERT_TRUE(window);
        poster = X11EventPoster::create();
        ASSERT_NE(poster, nullptr);
        auto [x, y] = window->origin();
        inside = EventPoint{x + 100.0, y + 80.0};
    }

    std::unique_ptr<X11RecordingWindow> window;
    std::shared_ptr<X11EventPoster> poster;
    EventPoint inside;
};

TEST_F(X11EventPosterTest, PointerEventsArriveAtTheirPixel) {
    struct Step {
        const char* name;
        bool (X11EventPoster::*post)(EventPoint);
        double dx;
        double dy;
        Type type;
        unsigned int button;
        // Buttons held while the event happened: 1 left, 4 right.
        unsigned int heldButtons;
    };
    const std::vector<Step> steps = {
        {"move", &X11EventPoster::mouseMove, 0, 0, Type::PointerMotion, 0, 0},
        {"left down", &X11EventPoster::leftDown, 10, 0, Type::ButtonDown, 1, 0},
        {"drag", &X11EventPoster::leftDrag, 60.4, 30.6, Type::PointerMotion, 0, 1},
        {"left up", &X11EventPoster::leftUp, 60, 31, Type::ButtonUp, 1, 1},
        {"right down", &X11EventPoster::rightDown, 20, 20, Type::ButtonDown, 3, 0},
        {"right up", &X11EventPoster::rightUp, 20, 20, Type::ButtonUp, 3, 4},
    };
    // The pointer may start at the very point; a first move elsewhere makes the move visible.
    ASSERT_TRUE(poster->mouseMove({inside.x + 150, inside.y + 150}));
    ASSERT_TRUE(window->next());
    window->drain();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const EventPoint point{inside.x + step.dx, inside.y + step.dy};
        ASSERT_TRUE((poster.get()->*step.post)(point));
        // Pressing at a new point moves the pointer there first.
        auto event = window->nextOf(step.type);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->rootX, static_cast<int>(std::lround(point.x)));
        EXPECT_EQ(event->rootY, static_cast<int>(std::lround(point.y)));
        EXPECT_EQ(event->button, step.button);
        EXPECT_EQ(event->heldButtons, step.heldButtons);
    }
}

TEST_F(X11EventPosterTest, KeysArriveWithTheirKeysymAndAreAlwaysReleased) {
    ASSERT_TRUE(poster->mouseMove(inside));
    struct Case {
        const char* name;
        std::function<bool()> post;
        std::uint32_t keysym;
    };
    const std::vector<Case> cases = {
        {"keysym a", [this] { return poster->keyPress(XK_a); }, XK_a},
        {"mac A (0)", [this] { return poster->keyPressMac(0); }, XK_a},
        {"mac 5 (23)", [this] { return poster->keyPressMac(23); }, XK_5},
        {"mac return (36)", [this] { return poster->keyPressMac(36); }, XK_Return},
        {"mac down arrow (125)", [this] { return poster->keyPressMac(125); }, XK_Down},
        {"mac delete (51)", [this] { return poster->keyPressMac(51); }, XK_BackSpace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.post());
        auto press = window->nextKey();
        auto release = window->nextKey();
        ASSERT_TRUE(press && release);
        EXPECT_EQ(press->type, Type::KeyDown);
        EXPECT_EQ(press->keysym, c.keysym);
        EXPECT_EQ(release->type, Type::KeyUp);
        EXPECT_EQ(release->keysym, c.keysym);
    }

    // Separate press and release.
    ASSERT_TRUE(poster->keyDown(XK_Tab));
    ASSERT_TRUE(poster->keyUp(XK_Tab));
    auto press = window->nextKey();
    auto release = window->nextKey();
    ASSERT_TRUE(press && release);
    EXPECT_EQ(press->type, Type::KeyDown);
    EXPECT_EQ(release->type, Type::KeyUp);
    EXPECT_EQ(release->keysym, static_cast<std::uint32_t>(XK_Tab));

    // Nothing is posted for codes without a key: the next event is the marker key.
    EXPECT_FALSE(poster->keyPressMac(10));
    EXPECT_FALSE(poster->keyPressMac(70000));
    EXPECT_FALSE(poster->keyPress(0x0FFFFFF0));
    ASSERT_TRUE(poster->keyPress(XK_z));
    auto marker = window->nextKey();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->type, Type::KeyDown);
    EXPECT_EQ(marker->keysym, static_cast<std::uint32_t>(XK_z));
}

}  // namespace
}  // namespace marv::platform::x11
