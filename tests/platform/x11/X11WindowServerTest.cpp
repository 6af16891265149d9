#include "platform/x11/X11WindowServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include "support/HelperProcess.h"
#include "support/PollUntil.h"
#include "support/Prerequisite.h"
#include "support/X11TestWindow.h"

// Xlib last: it defines None, Bool and Status, names that gtest uses.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

namespace marv::platform::x11 {
namespace {

using testsupport::X11TestWindow;

// As 0xRRGGBB.
std::uint32_t pixelAt(const WindowImage& image, int x, int y) {
    const std::uint8_t* p = image.data + image.stride * static_cast<std::size_t>(y) + x * 4;
    // Bytes B, G, R and an undefined fourth in memory.
    return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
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

// The option sets the window list is read with: everything, and what the overlay follows.
constexpr WindowListOptions kOptionSets[] = {
    {}, {.onScreenOnly = true, .excludeDesktopElements = true}};

// The lookup of one window says what the list says of it. Returns the list's bounds (with the
// everything options) so that callers can check the case is not vacuous.
std::optional<WindowBounds> expectBoundsAsListed(WindowServer& server, std::uint32_t window) {
    std::optional<WindowBounds> everything;
    for (const auto& options : kOptionSets) {
        SCOPED_TRACE(options.onScreenOnly ? "on screen" : "all windows");
        const auto list = server.windowList(options);
        const WindowInfo* listed = find(list, window);
        const auto expected =
            listed ? std::optional<WindowBounds>(listed->bounds) : std::optional<WindowBounds>();
        EXPECT_EQ(server.windowBounds(window, options), expected) << "window " << window;
        if (!options.onScreenOnly) {
            everything = expected;
        }
    }
    return everything;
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
            MARV_MISSING_TOOL("no X display (run under scripts/xsession.sh)");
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
                ASSERT_EQ(pixelAt(image, x, y), rgb) << "at " << x << "," << y;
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
                count += pixelAt(image, px, py) == rgb ? 1 : 0;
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

// Titles as other clients write them: the EWMH name wins over the ICCCM one, and the ICCCM name
// comes in whatever encoding its type names.
TEST_F(X11WindowServerTest, TitlesInEveryEncodingAClientMayUse) {
    struct Property {
        const char* name;
        const char* type;
        std::string bytes;
    };
    struct Case {
        const char* what;
        std::vector<Property> properties;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {"EWMH name over ICCCM name",
         {{"_NET_WM_NAME", "UTF8_STRING", "Ünï ✓"}, {"WM_NAME", "STRING", "other"}},
         "Ünï ✓"},
        {"Latin-1 ICCCM name", {{"WM_NAME", "STRING", "Caf\xE9 \xFC"}}, "Café ü"},
        {"UTF-8 ICCCM name", {{"WM_NAME", "UTF8_STRING", "Grüße"}}, "Grüße"},
        {"compound-text ICCCM name", {{"WM_NAME", "COMPOUND_TEXT", "Plain words"}}, "Plain words"},
        {"EWMH name of the wrong type is ignored",
         {{"_NET_WM_NAME", "STRING", "wrong"}, {"WM_NAME", "STRING", "Right"}},
         "Right"},
        {"empty EWMH name stays empty", {{"_NET_WM_NAME", "UTF8_STRING", ""}}, ""},
        {"empty ICCCM name stays empty", {{"WM_NAME", "STRING", ""}}, ""},
    };
    std::vector<std::unique_ptr<X11TestWindow>> windows;
    for (const auto& each : cases) {
        auto window = makeWindow(windowAt(100, 100, 200, 120, 0x405060));
        ASSERT_TRUE(window);
        for (const auto& property : each.properties) {
            window->setTextProperty(property.name, property.type, property.bytes);
        }
        windows.push_back(std::move(window));
    }
    auto list = server->windowList({});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const WindowInfo* info = find(list, windows[i]->id());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->title, cases[i].title);
    }
}

// Nothing about a window is carried over from one list to the next.
TEST_F(X11WindowServerTest, ChangesShowAtTheNextList) {
    auto window = makeWindow(windowAt(100, 120, 300, 200, 0x607080, "Before", getpid()));
    ASSERT_TRUE(window);
    ASSERT_TRUE(find(server->windowList({}), window->id()));
    struct Step {
        const char* what;
        std::function<bool()> change;
        std::function<void(const WindowInfo*, const WindowInfo*)> expect;
    };
    const Step steps[] = {
        {"moved", [&] { return window->move(400, 300); },
         [&](const WindowInfo* all, const WindowInfo*) {
             ASSERT_TRUE(all);
             auto [x, y] = window->rootPosition();
             EXPECT_EQ(all->bounds, (WindowBounds{double(x), double(y), 300, 200}));
         }},
        {"renamed",
         [&] {
             window->setTextProperty("_NET_WM_NAME", "UTF8_STRING", "After");
             return true;
         },
         [](const WindowInfo* all, const WindowInfo*) {
             ASSERT_TRUE(all);
             EXPECT_EQ(all->title, std::optional<std::string>("After"));
         }},
        {"minimised", [&] { return window->minimise(); },
         [](const WindowInfo* all, const WindowInfo* onScreen) {
             ASSERT_TRUE(all);
             EXPECT_FALSE(all->onScreen);
             EXPECT_EQ(onScreen, nullptr);
         }},
        {"closed",
         [&] {
             window->destroy();
             return true;
         },
         [](const WindowInfo* all, const WindowInfo* onScreen) {
             EXPECT_EQ(all, nullptr);
             EXPECT_EQ(onScreen, nullptr);
         }},
    };
    const auto id = window->id();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.change());
        auto all = server->windowList({});
        auto onScreen = server->windowList({.onScreenOnly = true, .excludeDesktopElements = true});
        step.expect(find(all, id), find(onScreen, id));
    }
}

// Following one window asks about it alone; the answer is the list's in every state the list
// tells apart, and for windows the list never holds.
TEST_F(X11WindowServerTest, OneWindowsBoundsAreTheListsInEveryState) {
    auto window = makeWindow(windowAt(100, 120, 300, 200, 0x607080, "Tracked", getpid()));
    auto other = makeWindow(windowAt(300, 320, 200, 100, 0x203040));
    ASSERT_TRUE(window && other);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    struct Closer {
        Display* display;
        ~Closer() { XCloseDisplay(display); }
    } closer{display};
    // Never in the list: a window inside the tracked one, and a top-level window that no window
    // manager manages (a menu).
    Window child = XCreateSimpleWindow(display, window->id(), 10, 10, 50, 50, 0, 0, 0);
    XMapWindow(display, child);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window popup =
        XCreateWindow(display, DefaultRootWindow(display), 500, 500, 80, 60, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display, popup);
    XSync(display, False);

    // Waits until the list shows the window at the size, under a deadline.
    auto waitForSize = [&](double width, double height) {
        return support::pollUntil([&] {
            const auto list = server->windowList({});
            const WindowInfo* info = find(list, window->id());
            return info && info->bounds.width == width && info->bounds.height == height;
        });
    };
    struct Step {
        const char* what;
        std::function<bool()> change;
        bool listed;
        bool onScreen;
    };
    const Step steps[] = {
        {"shown", [] { return true; }, true, true},
        {"moved", [&] { return window->move(400, 300); }, true, true},
        {"resized",
         [&] {
             XResizeWindow(display, window->id(), 360, 240);
             XSync(display, False);
             return waitForSize(360, 240);
         },
         true, true},
        {"minimised", [&] { return window->minimise(); }, true, false},
        {"closed",
         [&] {
             window->destroy();
             return true;
         },
         false, false},
    };
    const auto id = window->id();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.change());
        const auto bounds = expectBoundsAsListed(*server, id);
        EXPECT_EQ(bounds.has_value(), step.listed);
        EXPECT_EQ(server->windowBounds(id, kOptionSets[1]).has_value(), step.onScreen);
        if (bounds && step.listed) {
            auto [x, y] = window->rootPosition();
            EXPECT_EQ(bounds->x, x);
            EXPECT_EQ(bounds->y, y);
        }
        EXPECT_TRUE(expectBoundsAsListed(*server, other->id()));
        for (std::uint32_t never :
             {static_cast<std::uint32_t>(child), static_cast<std::uint32_t>(popup),
              static_cast<std::uint32_t>(DefaultRootWindow(display)), 0u, 0x7FFFFFF0u}) {
            EXPECT_FALSE(expectBoundsAsListed(*server, never));
        }
    }
}

// A window of another process without _NET_WM_PID: the server names the client that made it.
TEST_F(X11WindowServerTest, OwnerOfAnotherProcesssWindowComesFromTheServer) {
    auto own = makeWindow(windowAt(100, 100, 200, 150, 0x102030));
    ASSERT_TRUE(own);
    const std::string title = "marv-other-client-" + std::to_string(getpid());
    // xev reports every event it gets on its standard output.
    support::HelperProcess::Options quiet;
    quiet.discardOutput = true;
    support::HelperProcess xev;
    if (!xev.start({"xev", "-name", title}, quiet)) {
        MARV_MISSING_TOOL("xev (x11-utils) is not installed");
    }

    std::vector<WindowInfo> list;
    const WindowInfo* other = nullptr;
    support::pollUntil(
        [&] {
            list = server->windowList({});
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const WindowInfo& info) { return info.title == title; });
            other = it == list.end() ? nullptr : &*it;
            return other != nullptr;
        },
        std::chrono::seconds(10));
    ASSERT_NE(other, nullptr) << "xev's window did not appear";
    EXPECT_EQ(other->ownerPid, std::optional<std::int64_t>(xev.pid()));
    EXPECT_EQ(other->ownerName, std::optional<std::string>("xev"));
    const WindowInfo* mine = find(list, own->id());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->ownerPid, std::optional<std::int64_t>(getpid()));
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
        EXPECT_EQ(pixelAt(*image, 350, 250), 0xE01020u);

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

// A display of its own without a window manager: the root's children are the client windows.
class X11WindowServerWithoutWindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!support::HelperProcess::installed("Xvfb")) {
            MARV_MISSING_TOOL("Xvfb is not installed");
        }
        support::HelperProcess::Options quiet;
        quiet.discardOutput = true;
        // Xvfb writes the display number once it accepts connections.
        const auto number = xvfb.startAndReadLine(
            {"Xvfb", "-displayfd", support::HelperProcess::kReadyFd, "-screen", "0", "800x600x24",
             "-nolisten", "tcp", "+extension", "X-Resource"},
            std::chrono::seconds(30), quiet);
        ASSERT_TRUE(number) << "Xvfb did not start";
        displayName = ":" + *number;
        display = XOpenDisplay(displayName.c_str());
        ASSERT_NE(display, nullptr);
        server = X11WindowServer::create(displayName);
        ASSERT_NE(server, nullptr);
    }

    void TearDown() override {
        server.reset();
        if (display) {
            XCloseDisplay(display);
        }
        xvfb.stop();
    }

    Window makeWindow(int x, int y, bool mapped, bool overrideRedirect, bool inputOnly) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = overrideRedirect;
        Window window = XCreateWindow(
            display, DefaultRootWindow(display), x, y, 200, 100, 0, inputOnly ? 0 : CopyFromParent,
            inputOnly ? InputOnly : InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        if (mapped) {
            XMapWindow(display, window);
        }
        XSync(display, False);
        return window;
    }

    support::HelperProcess xvfb;
    std::string displayName;
    Display* display = nullptr;
    std::shared_ptr<X11WindowServer> server;
};

TEST_F(X11WindowServerWithoutWindowManagerTest, ListsTheRootsViewableOrdinaryChildren) {
    Window back = makeWindow(10, 20, true, false, false);
    XStoreName(display, back, "Back");
    makeWindow(30, 40, false, false, false);
    makeWindow(50, 60, true, true, false);
    makeWindow(70, 80, true, false, true);
    Window front = makeWindow(90, 100, true, false, false);
    XSync(display, False);

    // The root's check property may outlive a window manager that died: a check window that does
    // not point to itself is no window manager.
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const struct {
        const char* what;
        std::optional<Window> checkWindow;
    } cases[] = {{"no window manager ever", std::nullopt}, {"a window manager that died", back}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        if (each.checkWindow) {
            unsigned long value = *each.checkWindow;
            XChangeProperty(display, DefaultRootWindow(display), check, XA_WINDOW, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
            XSync(display, False);
        }
        auto list = server->windowList({});
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].number, front);
        EXPECT_EQ(list[0].bounds, (WindowBounds{90, 100, 200, 100}));
        EXPECT_EQ(list[0].title, std::nullopt);
        EXPECT_EQ(list[1].number, back);
        EXPECT_EQ(list[1].title, std::optional<std::string>("Back"));
        for (const auto& info : list) {
            EXPECT_TRUE(info.onScreen);
            EXPECT_EQ(info.ownerPid, std::optional<std::int64_t>(getpid()));
        }
    }
}

// The lookup of one window without a window manager, with one that starts, and after it died:
// the check window seen last must prove itself again at every lookup.
TEST_F(X11WindowServerWithoutWindowManagerTest, OneWindowsBoundsAreTheListsWhateverTheManager) {
    const Window windows[] = {
        makeWindow(10, 20, true, false, false),  makeWindow(30, 40, false, false, false),
        makeWindow(50, 60, true, true, false),   makeWindow(70, 80, true, false, true),
        makeWindow(90, 100, true, false, false),
    };
    const Window shown = windows[0];
    const Window checkWindow = windows[4];
    Window child = XCreateSimpleWindow(display, shown, 5, 5, 20, 20, 0, 0, 0);
    XMapWindow(display, child);
    XSync(display, False);

    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    auto setWindows = [&](Window on, Atom property, std::vector<unsigned long> values) {
        XChangeProperty(display, on, property, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
        XSync(display, False);
    };
    const struct {
        const char* what;
        std::function<void()> change;
        // Whether the window manager's list (the unmapped window alone) is the one in force.
        bool managed;
    } cases[] = {
        {"no window manager ever", [] {}, false},
        {"a window manager that started",
         [&] {
             setWindows(root, stacking, {windows[1], shown});
             setWindows(checkWindow, check, {checkWindow});
             setWindows(root, check, {checkWindow});
         },
         true},
        {"the window manager died",
         [&] {
             XDeleteProperty(display, checkWindow, check);
             XSync(display, False);
         },
         false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        each.change();
        // Twice: the first lookup may still hold the check window of the case before.
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(expectBoundsAsListed(*server, static_cast<std::uint32_t>(shown)));
            EXPECT_EQ(
                expectBoundsAsListed(*server, static_cast<std::uint32_t>(windows[1])).has_value(),
                each.managed);
            for (Window other : {windows[2], windows[3], checkWindow, child, root, Window(0)}) {
                expectBoundsAsListed(*server, static_cast<std::uint32_t>(other));
            }
        }
    }
}

}  // namespace
}  // namespace marv::platform::x11
