// Remote control as another X client sees it: a window of its own, on its own connection, records
// the key and pointer events that the X server delivers to it (Xvfb + openbox).
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "fakes/FakeScreenShareService.h"
#include "fakes/ManualMainQueue.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11WindowServer.h"
#include "shell/RemoteControlInjector.h"
#include "shell/ShellFixture.h"
#include "shell/ShellTexts.h"
#include "support/X11RecordingWindow.h"
#include "support/X11TestWindow.h"

namespace marv::shell {
namespace {

using namespace std::chrono_literals;
using testsupport::X11RecordingWindow;
using Type = X11RecordingWindow::Type;

sharing::ScreenShareMessage keyDown(std::int64_t code, std::int64_t orginX, std::int64_t orginY) {
    sharing::ScreenShareMessage m;
    m.action = "key-down";
    m.key = code;
    m.orginX = orginX;
    m.orginY = orginY;
    return m;
}

sharing::ScreenShareMessage pointer(std::string action, float posX, float posY) {
    sharing::ScreenShareMessage m;
    m.action = std::move(action);
    m.posX = posX;
    m.posY = posY;
    return m;
}

// The injector alone, on a main queue the test drains, sharing the recording window.
class RemoteKeysX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::X11TestWindow::displayAvailable()) {
            GTEST_SKIP() << "no X display (run under scripts/xsession.sh)";
        }
        queue = std::make_shared<fakes::ManualMainQueue>();
        platform::MainQueue::install(queue);
        window = X11RecordingWindow::create(300, 200);
        ASSERT_TRUE(window);
        auto server = platform::x11::X11WindowServer::create();
        ASSERT_TRUE(server);
        platform::WindowServer::install(server);
        auto poster = platform::x11::X11EventPoster::create();
        ASSERT_TRUE(poster);
        platform::EventPoster::install(poster);
        service = std::make_shared<fakes::FakeScreenShareService>();
        injector = RemoteControlInjector::make({});
        injector->beginSession(service, window->id(), true);
    }

    void TearDown() override {
        if (injector) {
            injector->endSession();
        }
    }

    std::shared_ptr<fakes::ManualMainQueue> queue;
    std::unique_ptr<X11RecordingWindow> window;
    std::shared_ptr<fakes::FakeScreenShareService> service;
    std::shared_ptr<RemoteControlInjector> injector;
};

// A sender whose origin convention differs from ours sends Windows key codes, as the viewer page
// does; every key it names arrives as itself, pressed and released, and a code that names no key
// posts nothing. A sender with our convention sends macOS key codes.
TEST_F(RemoteKeysX11Test, KeysArriveAsTheKeysTheSenderMeant) {
    struct Case {
        const char* name;
        std::int64_t code;
        std::int64_t orginX;
        std::int64_t orginY;
        // None: nothing may arrive.
        std::optional<std::uint32_t> keysym;
    };
    const std::vector<Case> cases = {
        // The table's keys, by their macOS codes.
        {"A", 65, 0, 0, XK_a},
        {"A from a right-origin sender", 65, 1, 1, XK_a},
        {"digit 5", 53, 0, 0, XK_5},
        {"down arrow", 40, 0, 0, XK_Down},
        {"backspace", 8, 0, 0, XK_BackSpace},
        {"enter", 13, 0, 0, XK_Return},
        {"minus", 189, 0, 0, XK_minus},
        // Keys outside the table, which used to pass through as macOS codes of other keys.
        {"shift", 16, 0, 0, XK_Shift_L},
        {"control", 17, 0, 0, XK_Control_L},
        {"alt", 18, 0, 0, XK_Alt_L},
        {"escape", 27, 0, 0, XK_Escape},
        {"home", 36, 0, 0, XK_Home},
        {"end", 35, 0, 0, XK_End},
        {"page up", 33, 0, 0, XK_Prior},
        {"page down", 34, 0, 0, XK_Next},
        {"insert", 45, 0, 0, XK_Insert},
        {"delete", 46, 0, 0, XK_Delete},
        {"F1", 112, 0, 0, XK_F1},
        {"F5", 116, 0, 0, XK_F5},
        {"F12", 123, 0, 0, XK_F12},
        {"keypad 0", 96, 0, 0, XK_KP_0},
        {"keypad 9", 105, 0, 0, XK_KP_9},
        {"keypad plus", 107, 0, 0, XK_KP_Add},
        {"keypad divide", 111, 0, 0, XK_KP_Divide},
        {"semicolon", 186, 0, 0, XK_semicolon},
        {"equals", 187, 0, 0, XK_equal},
        {"slash", 191, 0, 0, XK_slash},
        {"backquote", 192, 0, 0, XK_grave},
        {"left bracket", 219, 0, 0, XK_bracketleft},
        {"backslash", 220, 0, 0, XK_backslash},
        {"right bracket", 221, 0, 0, XK_bracketright},
        {"quote", 222, 0, 0, XK_apostrophe},
        // Codes that name no key.
        {"PC 0", 0, 0, 0, std::nullopt},
        {"PC 7", 7, 0, 0, std::nullopt},
        {"PC 255", 255, 0, 0, std::nullopt},
        {"PC 1000", 1000, 0, 0, std::nullopt},
        {"PC -1", -1, 0, 0, std::nullopt},
        // macOS codes.
        {"mac A", 0, 0, 1, XK_a},
        {"mac return", 36, 0, 1, XK_Return},
        {"mac down arrow", 125, 0, 1, XK_Down},
        {"mac keypad decimal", 65, 0, 1, XK_KP_Decimal},
        {"mac F1", 122, 0, 1, XK_F1},
        {"mac 10 (no key)", 10, 0, 1, std::nullopt},
        {"mac 70000", 70000, 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        injector->receive(keyDown(c.code, c.orginX, c.orginY));
        // The marker that follows: a "z" by its macOS code.
        injector->receive(keyDown(6, 0, 1));
        queue->run();
        if (c.keysym) {
            auto press = window->nextKey();
            auto release = window->nextKey();
            ASSERT_TRUE(press && release);
            EXPECT_EQ(press->type, Type::KeyDown);
            EXPECT_EQ(release->type, Type::KeyUp);
            EXPECT_NE(std::find(press->keysyms.begin(), press->keysyms.end(), *c.keysym),
                      press->keysyms.end())
                << "received keysym 0x" << std::hex << press->keysym;
            EXPECT_EQ(release->keysyms, press->keysyms);
        }
        auto marker = window->nextKey();
        ASSERT_TRUE(marker);
        EXPECT_EQ(marker->type, Type::KeyDown);
        EXPECT_EQ(marker->keysym, static_cast<std::uint32_t>(XK_z));
        auto markerUp = window->nextKey();
        ASSERT_TRUE(markerUp);
        EXPECT_EQ(markerUp->type, Type::KeyUp);
    }
}

// The whole session driver with the real poster: the flood arrives through the service's message
// callback and the chosen window is the recording one.
class RemoteSessionX11Test : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        if (!testsupport::X11TestWindow::displayAvailable()) {
            GTEST_SKIP() << "no X display (run under scripts/xsession.sh)";
        }
        auto server = platform::x11::X11WindowServer::create();
        ASSERT_TRUE(server);
        platform::WindowServer::install(server);
        x11Poster = platform::x11::X11EventPoster::create();
        ASSERT_TRUE(x11Poster);
        platform::EventPoster::install(x11Poster);
        controller = makeController();
        service = std::make_shared<fakes::FakeScreenShareService>();
        controller->prepareService(service, "t1/m9/screenshare", "Ada");
        // Made after the popover, so that it is on top.
        window = X11RecordingWindow::create(300, 200);
        ASSERT_TRUE(window);
        auto item = std::make_shared<WindowItem>();
        item->_windowId = window->id();
        item->_title = "Recording";
        item->_isWindow = true;
        controller->didSelectWindow(item);
        drain();
        origin = window->origin();
    }

    void send(const sharing::ScreenShareMessage& m) {
        service->onMessageReceived()->invoke(std::string(), m);
    }

    // A pointer move by the poster itself, outside the injection: it lands in the window's event
    // stream after everything posted before it, on the same connection. The flood never moves
    // this near the window's corner.
    void mark(int dx) {
        x11Poster->mouseMove(
            {static_cast<double>(origin.first + dx), static_cast<double>(origin.second + dx)});
    }

    bool isMarker(const X11RecordingWindow::Event& e, int dx) const {
        return e.type == Type::PointerMotion && e.rootX == origin.first + dx &&
               e.rootY == origin.second + dx;
    }

    // Reads the window's events, turning the main queue meanwhile, until one satisfies `until`;
    // all read are kept in `received`.
    bool readUntil(const std::function<bool(const X11RecordingWindow::Event&)>& until,
                   std::chrono::milliseconds deadline = 10s) {
        return support::spinUntil(
            [&] {
                while (auto e = window->next(0ms)) {
                    received.push_back(*e);
                    if (until(*e)) {
                        return true;
                    }
                }
                return false;
            },
            deadline);
    }

    // The pointer motions received between the two markers.
    int motionsBetween(int first, int second) const {
        int motions = 0;
        bool inside = false;
        for (const auto& e : received) {
            if (isMarker(e, first)) {
                inside = true;
            } else if (isMarker(e, second)) {
                break;
            } else if (inside && e.type == Type::PointerMotion) {
                ++motions;
            }
        }
        return motions;
    }

    std::shared_ptr<platform::x11::X11EventPoster> x11Poster;
    std::shared_ptr<MainWindowViewController> controller;
    std::shared_ptr<fakes::FakeScreenShareService> service;
    std::unique_ptr<X11RecordingWindow> window;
    std::pair<int, int> origin;
    std::vector<X11RecordingWindow::Event> received;
};

// The local user presses End while the viewer floods the window with moves: from that moment on
// the window gets none, and the button the viewer held comes up.
TEST_F(RemoteSessionX11Test, EndStopsAFloodAtOnce) {
    send(pointer("mouse-down-left", 0.5f, 0.5f));
    ASSERT_TRUE(readUntil([](const auto& e) { return e.type == Type::ButtonDown; }));

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        for (long i = 0; !stop.load(); ++i) {
            send(pointer("move-action", 0.3f + 0.4f * static_cast<float>(i % 100) / 100.0f, 0.5f));
            sent.fetch_add(1);
        }
    });
    int moves = 0;
    const bool flooding =
        readUntil([&](const auto& e) { return e.type == Type::PointerMotion && ++moves >= 20; });

    controller->OnEndScreenSharing();
    mark(2);
    // The flood goes on for a while after the end.
    const long atEnd = sent.load();
    const bool floodedOn =
        support::spinUntil([&] { return sent.load() >= atEnd + 20000; }, std::chrono::seconds(20));
    stop.store(true);
    flood.join();
    ASSERT_TRUE(flooding);
    ASSERT_TRUE(floodedOn);
    drain();
    mark(5);
    ASSERT_TRUE(readUntil([&](const auto& e) { return isMarker(e, 5); }));

    EXPECT_EQ(motionsBetween(2, 5), 0);
    // The release came with the end, before the first marker.
    const auto up = std::find_if(received.begin(), received.end(), [](const auto& e) {
        return e.type == Type::ButtonUp && e.button == 1;
    });
    const auto first = std::find_if(received.begin(), received.end(),
                                    [&](const auto& e) { return isMarker(e, 2); });
    EXPECT_TRUE(up != received.end() && up < first);
    // The end chain is still waiting for the service.
    EXPECT_EQ(service->count("cleanup"), 0);
}

// A flood of moves does not hold back a "quit-app" that follows it, and none of it reaches the
// window once the quit is in.
TEST_F(RemoteSessionX11Test, QuitAppIsNotHeldBehindAFlood) {
    mark(2);
    // Realtime messages arrive on the main queue: the whole flood comes in before it turns once.
    for (int i = 0; i < 300000; ++i) {
        send(pointer("move-action", 0.3f + 0.4f * static_cast<float>(i % 100) / 100.0f, 0.5f));
    }
    send(pointer("quit-app", 0, 0));
    EXPECT_TRUE(support::spinUntil([&] { return service->count("disconnect") == 1; }));
    EXPECT_TRUE(waitStatus(*controller, std::string(texts::kNotConnected)));
    drain();
    mark(5);
    ASSERT_TRUE(readUntil([&](const auto& e) { return isMarker(e, 5); }));
    EXPECT_EQ(motionsBetween(2, 5), 0);
}

}  // namespace
}  // namespace marv::shell
