#include "platform/x11/X11WindowServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/X11TestWindow.h"

namespace marv::platform::x11 {
namespace {

using testsupport::X11TestWindow;

std::uint32_t pixelAt(const WindowImage& image, int x, int y) {
    const std::uint8_t* p = image.data + image.stride * static_cast<std::size_t>(y) + x * 4;
    // Bytes B, G, R, A in memory.
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

const WindowInfo* find(const std::vector<WindowInfo>& list, std::uint32_t number) {
    auto it = std::find_if(list.begin(), list.end(),
                           [number](const WindowInfo& info) { return info.number == number; });
    return it == list.end() ? nullptr : &*it;
}

std::ptrdiff_t indexOf(const std::vector<WindowInfo>& list, std::uint32_t number) {
    auto it = std::find_if(list.begin(), list.end(),
                           [number](const WindowInfo& info) { return info.number == number; });
    return it == list.end() ? -1 : it - list.begin();
}

std::string ownProcessName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

X11TestWindow::Options windowAt(int x, int y, int width, int height, std::uint32_t colour,
                                std::optional<std::string> title = std::nullopt,
                                std::optional<std::int64_t> pid = std::nullopt) {
    auto options = X11TestWindow::solid(x, y, width, height, colour);
    options.title = std::move(title);
    options.pid = pid;
    return options;
}

class X11WindowServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11TestWindow::displayAvailable()) {
            GTEST_SKIP() << "no X display (run under scripts/xsession.sh)";
        }
        server = X11WindowServer::create();
        ASSERT_NE(server, nullptr);
    }

    std::unique_ptr<X11TestWindow> makeWindow(X11TestWindow::Options options) {
        auto window = X11TestWindow::create(options);
        EXPECT_NE(window, nullptr) << "window did not appear";
        return window;
    }

    // Every pixel of the image on a grid of about 20 x 20 samples has the colour.
    static void expectSolid(const WindowImage& image, std::uint32_t rgb) {
        for (int y = 0; y < image.height; y += std::max(1, image.height / 20)) {
            for (int x = 0; x < image.width; x += std::max(1, image.width / 20)) {
                ASSERT_EQ(pixelAt(image, x, y), 0xFF000000u | rgb) << "at " << x << "," << y;
            }
        }
    }

    // Samples of a 6 x 6 grid inside the area that have the colour.
    static int countSamples(const WindowImage& image, int x, int y, int width, int height,
                            std::uint32_t rgb) {
        int count = 0;
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                int px = x + width * (2 * i + 1) / 12;
                int py = y + height * (2 * j + 1) / 12;
                count += pixelAt(image, px, py) == (0xFF000000u | rgb) ? 1 : 0;
            }
        }
        return count;
    }

    std::shared_ptr<X11WindowServer> server;
};

TEST_F(X11WindowServerTest, ListsTitlesOwnersBoundsAndStackingFrontToBack) {
    auto alpha = makeWindow(windowAt(60, 80, 520, 410, 0x102030, "Alpha", getpid()));
    auto untitled = makeWindow(windowAt(90, 120, 300, 200, 0x304050));
    auto gamma = makeWindow(windowAt(140, 160, 333, 222, 0x506070, "Gämma ✓ <Marvollipeska>"));
    auto hidden = makeWindow(windowAt(200, 200, 250, 150, 0x708090, "Delta"));
    ASSERT_TRUE(alpha && untitled && gamma && hidden);
    ASSERT_TRUE(hidden->minimise());

    auto list = server->windowList({.onScreenOnly = true, .excludeDesktopElements = true});
    const WindowInfo* a = find(list, alpha->id());
    const WindowInfo* u = find(list, untitled->id());
    const WindowInfo* g = find(list, gamma->id());
    ASSERT_TRUE(a && u && g);
    EXPECT_EQ(find(list, hidden->id()), nullptr) << "a minimised window is not on screen";

    EXPECT_EQ(a->title, std::optional<std::string>("Alpha"));
    EXPECT_EQ(u->title, std::nullopt);
    EXPECT_EQ(g->title, std::optional<std::string>("Gämma ✓ <Marvollipeska>"));

    // With _NET_WM_PID and without it (then the X-Resource extension names the client).
    for (const WindowInfo* info : {a, u, g}) {
        EXPECT_EQ(info->ownerPid, std::optional<std::int64_t>(getpid()));
        EXPECT_EQ(info->ownerName, std::optional<std::string>(ownProcessName()));
        EXPECT_EQ(info->layer, kNormalWindowLayer);
        EXPECT_TRUE(info->onScreen);
    }

    // Client area only, in root coordinates; the frame's title bar pushes it down.
    auto [ax, ay] = alpha->rootPosition();
    EXPECT_EQ(a->bounds, (WindowBounds{double(ax), double(ay), 520, 410}));
    EXPECT_GE(a->bounds.x, 60);
    EXPECT_GE(a->bounds.y, 80);
    EXPECT_EQ(g->bounds.width, 333);
    EXPECT_EQ(g->bounds.height, 222);

    // Front to back: the last mapped first, until a raise changes the order.
    EXPECT_LT(indexOf(list, gamma->id()), indexOf(list, untitled->id()));
    EXPECT_LT(indexOf(list, untitled->id()), indexOf(list, alpha->id()));
    ASSERT_TRUE(alpha->raise());
    list = server->windowList({.onScreenOnly = true, .excludeDesktopElements = true});
    EXPECT_LT(indexOf(list, alpha->id()), indexOf(list, gamma->id()));
    EXPECT_LT(indexOf(list, gamma->id()), indexOf(list, untitled->id()));

    // All windows: the minimised one is listed, marked as not on screen.
    auto all = server->windowList({});
    const WindowInfo* h = find(all, hidden->id());
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->onScreen);
    EXPECT_EQ(h->title, std::optional<std::string>("Delta"));
}

TEST_F(X11WindowServerTest, CoveredWindowIsCapturedAloneAndDesktopHoldsBoth) {
    auto red = makeWindow(windowAt(300, 300, 400, 300, 0xE01020));
    ASSERT_TRUE(red);
    // Through shared memory, and through the socket as on a remote display.
    auto socketServer = X11WindowServer::create({}, false);
    ASSERT_TRUE(socketServer);
    ASSERT_FALSE(socketServer->usesSharedMemory());
    for (auto* each : {server.get(), socketServer.get()}) {
        each->beginWindowCapture(red->id());
    }
    auto blue = makeWindow(windowAt(450, 400, 400, 300, 0x1030D0));
    ASSERT_TRUE(blue);

    for (auto* each : {server.get(), socketServer.get()}) {
        SCOPED_TRACE(each->usesSharedMemory() ? "shared memory" : "socket");
        auto image = each->windowImage(red->id());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 400);
        EXPECT_EQ(image->height, 300);
        expectSolid(*image, 0xE01020);
        // Where the cover lies.
        EXPECT_EQ(pixelAt(*image, 350, 250), 0xFFE01020u);

        // Other tests may have mapped windows over these meanwhile.
        ASSERT_TRUE(red->raise());
        ASSERT_TRUE(blue->raise());
        auto desktop = each->screenImage();
        ASSERT_TRUE(desktop);
        EXPECT_EQ(desktop->width, 1920);
        EXPECT_EQ(desktop->height, 1080);
        // Tests of other suites running at the same time may put windows of their own over
        // parts of ours, so each area is sampled on a grid: some samples of each window show its
        // colour, and none of the covered part of the red window shows red.
        auto [rx, ry] = red->rootPosition();
        auto [bx, by] = blue->rootPosition();
        EXPECT_GT(countSamples(*desktop, rx, ry, 150, 100, 0xE01020), 0);
        EXPECT_GT(countSamples(*desktop, bx, by, 400, 300, 0x1030D0), 0);
        EXPECT_EQ(countSamples(*desktop, bx, by, rx + 400 - bx, ry + 300 - by, 0xE01020), 0);
        each->endWindowCapture(red->id());
    }
}

TEST_F(X11WindowServerTest, WindowPartlyOffScreenIsCapturedWhole) {
    auto window = makeWindow(windowAt(1700, 700, 400, 300, 0x20B040));
    ASSERT_TRUE(window);
    auto [x, y] = window->rootPosition();
    ASSERT_GT(x + 400, 1920) << "the window manager kept the window on screen";
    server->beginWindowCapture(window->id());
    auto image = server->windowImage(window->id());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 400);
    EXPECT_EQ(image->height, 300);
    expectSolid(*image, 0x20B040);
    server->endWindowCapture(window->id());
}

TEST_F(X11WindowServerTest, NoImageForMinimisedVanishedOrUnknownWindow) {
    auto minimised = makeWindow(windowAt(100, 100, 300, 200, 0x404040));
    auto vanished = makeWindow(windowAt(150, 150, 300, 200, 0x808080));
    ASSERT_TRUE(minimised && vanished);
    server->beginWindowCapture(minimised->id());
    server->beginWindowCapture(vanished->id());
    ASSERT_TRUE(server->windowImage(vanished->id()));

    ASSERT_TRUE(minimised->minimise());
    vanished->destroy();
    EXPECT_FALSE(server->windowImage(minimised->id()));
    EXPECT_FALSE(server->windowImage(vanished->id()));
    EXPECT_FALSE(server->windowImage(0));
    EXPECT_FALSE(server->windowImage(0x7FFFFFF0u));
    // Ending the capture of a window that has gone is harmless.
    server->endWindowCapture(vanished->id());
    server->endWindowCapture(minimised->id());
    EXPECT_TRUE(server->screenImage());
}

TEST_F(X11WindowServerTest, ImagesOutliveLaterGrabsAndTheServer) {
    auto window = makeWindow(windowAt(120, 140, 300, 200, 0x123456));
    ASSERT_TRUE(window);
    server->beginWindowCapture(window->id());
    auto first = server->windowImage(window->id());
    auto second = server->windowImage(window->id());
    ASSERT_TRUE(first && second);
    // A held image is never written by a later grab.
    EXPECT_NE(first->data, second->data);
    server.reset();
    expectSolid(*first, 0x123456);
}

}  // namespace
}  // namespace marv::platform::x11
