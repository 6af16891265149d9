/*
 * Turns incoming screen-share messages into pointer and key events on a fake poster, with the test
 * draining a manual main queue and moving its virtual clock itself. SetUp installs fake window,
 * screen, poster and log providers and shares window 77. remake() then builds a fresh injector
 * whose hooks count quits and record each echoed message, and it begins a session on that window.
 * Each test feeds messages through receive() and checks the posted events, the log lines and the
 * echoes, in order.
 */
#include "shell/RemoteControlInjector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/Environment.h"
#include "fakes/FakeEventPoster.h"
#include "fakes/FakeScreenShareService.h"
#include "fakes/FakeScreens.h"
#include "fakes/FakeWindowServer.h"
#include "fakes/ManualMainQueue.h"
#include "rtc/Log.h"
#include "shell/ShellFixture.h"
#include "shell/ShellTexts.h"

namespace marv::shell {
namespace {

using namespace std::chrono_literals;
using Event = fakes::FakeEventPoster::Event;
using Kind = fakes::FakeEventPoster::Kind;

// The window number the fixture's window server knows; kShared + 1 and kShared + 2 are used below
// as a missing window and a window of no size.
constexpr std::uint32_t kShared = 77;

// Defaults aim at the target's centre with orginX 0 and orginY 1. With those origins x counts from
// the left and y from the bottom, so 0.5, 0.5 lands on (500, 500) of the shared window.
sharing::ScreenShareMessage message(std::string action, float posX = 0.5f, float posY = 0.5f,
                                    std::int64_t orginX = 0, std::int64_t orginY = 1) {
    sharing::ScreenShareMessage m;
    m.action = std::move(action);
    m.posX = posX;
    m.posY = posY;
    m.orginX = orginX;
    m.orginY = orginY;
    return m;
}

// A "give-control" message; hasControl says whether the viewer keeps or loses control, and the
// injector passes this on to the service.
sharing::ScreenShareMessage control(bool hasControl) {
    auto m = message("give-control");
    m.hasControl = hasControl;
    return m;
}

// A "key-down" carrying the given code. Each one applied here gives two poster events, as
// InputBeyondTheBoundIsDropped counts them.
sharing::ScreenShareMessage key(std::int64_t code) {
    auto m = message("key-down");
    m.key = code;
    return m;
}

// Shorthand for the pointer event the fake poster records, so expected lists read as kind and
// pixel.
Event at(Kind kind, double x, double y) {
    return fakes::FakeEventPoster::pointer(kind, x, y);
}

// The injector on a main queue that the test drains itself (virtual time for the right click's
// pauses), sharing window 77 at (100, 200), 800 x 600, on a 1440 x 900 screen.
class RemoteControlInjectorTest : public ::testing::Test {
public:
    // SetUp installs the fakes before remake(), because the injector reads the window, screen and
    // poster providers. NothingOutlivesTheSessionOrItsControl calls SetUp again for each case to
    // start clean.
    void SetUp() override {
        queue = std::make_shared<fakes::ManualMainQueue>();
        platform::MainQueue::install(queue);
        windows = std::make_shared<fakes::FakeWindowServer>();
        platform::WindowInfo shared;
        shared.number = kShared;
        shared.bounds = {100, 200, 800, 600};
        windows->setWindows({shared});
        platform::WindowServer::install(windows);
        screens = std::make_shared<fakes::FakeScreens>(1440, 900);
        platform::Screens::install(screens);
        poster = std::make_shared<fakes::FakeEventPoster>();
        platform::EventPoster::install(poster);
        // Only lines at Warn level are recorded; these are the drop reports that
        // InputBeyondTheBoundIsDropped counts.
        log = std::make_shared<RecordedLog>(rtc::LogLevel::Warn);
        rtc::Log::setProvider(log);
        service = std::make_shared<fakes::FakeScreenShareService>();
        remake();
    }

    // The log provider is process-wide, so it is removed to keep one test's log out of the next.
    void TearDown() override { rtc::Log::removeProviders(); }

    // A new injector running a session on the shared window.
    void remake(RemoteControlInjector::Limits limits = {}) {
        RemoteControlInjector::Hooks hooks;
        hooks.quitApp = [this] { ++quits; };
        hooks.echo = [this](std::string text) { applied.push_back(std::move(text)); };
        injector = RemoteControlInjector::make(std::move(hooks), limits);
        injector->beginSession(service, kShared, true);
    }

    // receive() alone only queues. Running the queue applies what is due now, but the right
    // click's timed steps wait for queue->advance().
    void apply(const sharing::ScreenShareMessage& m) {
        injector->receive(m);
        queue->run();
    }

    std::shared_ptr<fakes::ManualMainQueue> queue;
    std::shared_ptr<fakes::FakeWindowServer> windows;
    std::shared_ptr<fakes::FakeScreens> screens;
    std::shared_ptr<fakes::FakeEventPoster> poster;
    std::shared_ptr<RecordedLog> log;
    std::shared_ptr<fakes::FakeScreenShareService> service;
    std::shared_ptr<RemoteControlInjector> injector;
    int quits = 0;
    // The JSON text of every message applied, in order.
    std::vector<std::string> applied;
};

TEST_F(RemoteControlInjectorTest, PointerGeometry) {
    struct Case {
        const char* name;
        enum { Window, Desktop, Gone, Empty, NoScreen } target;
        float posX, posY;
        std::int64_t orginX, orginY;
        // Where the move lands; none when nothing may be posted.
        std::optional<platform::EventPoint> point;
    };
    // A NaN x is expected to land on the left edge (100), never off-target.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Worked mapping on the 800 x 600 window at (100, 200): x = 100 + posX * 800. With orginY 1, y
    // = 200 + (1 - posY) * 600, so posY 0.25 gives 650; with orginY 0 it gives 350. Any orginX
    // other than 0 mirrors x, so 0.2 gives 100 + 0.8 * 800 = 740. Results clamp to the last pixel
    // inside, 899 or 799.
    const std::vector<Case> cases = {
        {"window centre", Case::Window, 0.5f, 0.5f, 0, 1, {{500, 500}}},
        {"top-origin sender", Case::Window, 0.5f, 0.25f, 0, 0, {{500, 350}}},
        {"bottom-origin sender", Case::Window, 0.5f, 0.25f, 0, 1, {{500, 650}}},
        {"right-origin sender", Case::Window, 0.2f, 0.5f, 1, 1, {{740, 500}}},
        {"any other origin mirrors", Case::Window, 0.2f, 0.5f, 7, 1, {{740, 500}}},
        {"desktop centre", Case::Desktop, 0.5f, 0.5f, 0, 1, {{720, 450}}},
        // The far edges are the last pixels inside: X0 + W and Y0 + H lie outside the target.
        {"window right edge", Case::Window, 1.0f, 0.5f, 0, 1, {{899, 500}}},
        {"window bottom edge", Case::Window, 0.5f, 0.0f, 0, 1, {{500, 799}}},
        {"window top-left corner", Case::Window, 0.0f, 1.0f, 0, 1, {{100, 200}}},
        {"desktop bottom-right corner", Case::Desktop, 1.0f, 0.0f, 0, 1, {{1439, 899}}},
        // Positions outside the shared area land on its edge, never elsewhere on the desktop.
        {"clamped", Case::Window, 1.5f, -0.2f, 0, 1, {{899, 799}}},
        {"mirrored then clamped", Case::Window, -0.5f, 0.5f, 1, 1, {{899, 500}}},
        {"not a number", Case::Window, nan, 0.5f, 0, 1, {{100, 500}}},
        // Without a known target, input has nowhere to go (never the screen's corner).
        {"window gone", Case::Gone, 0.5f, 0.5f, 0, 1, std::nullopt},
        {"window of no size", Case::Empty, 0.5f, 0.5f, 0, 1, std::nullopt},
        {"desktop without a screen", Case::NoScreen, 0.5f, 0.5f, 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        poster->clear();
        // Screens are reset for each case, because the NoScreen case empties them.
        screens->setScreens({{0, 0, 1440, 900}});
        switch (c.target) {
            case Case::Window:
                // beginSession is called again on the same injector; each case replaces the
                // previous session's target.
                injector->beginSession(service, kShared, true);
                break;
            case Case::Gone:
                injector->beginSession(service, kShared + 1, true);
                break;
            case Case::Empty: {
                platform::WindowInfo empty;
                empty.number = kShared + 2;
                // Width 0 with a height of 600 is enough to leave the target without size.
                empty.bounds = {100, 200, 0, 600};
                windows->setWindows({empty});
                injector->beginSession(service, kShared + 2, true);
                break;
            }
            case Case::NoScreen:
                screens->setScreens({});
                // Falls through so that NoScreen also begins a desktop session, with window 0 and
                // false, but with no screen to map onto.
                [[fallthrough]];
            case Case::Desktop:
                injector->beginSession(service, 0, false);
                break;
        }
        apply(message("move-action", c.posX, c.posY, c.orginX, c.orginY));
        std::vector<Event> expected;
        if (c.point) {
            expected.push_back(at(Kind::MouseMove, c.point->x, c.point->y));
        }
        EXPECT_EQ(poster->events(), expected);
        // Keys need a target as much as the pointer does.
        poster->clear();
        apply(key(0));
        // A key posts only when the pointer had a target too.
        EXPECT_EQ(poster->events().empty(), !c.point);
    }
}

// Each left-button message flips the held state whatever its name. The first "mouse-up-left"
// presses at the centre (500, 500), the move then drags to 300, and "mouse-down-left" releases
// there; the last move is a plain move to 700.
TEST_F(RemoteControlInjectorTest, LeftButtonTogglesAndDrags) {
    apply(message("mouse-up-left"));
    apply(message("move-action", 0.25f, 0.5f));
    apply(message("mouse-down-left", 0.25f, 0.5f));
    apply(message("move-action", 0.75f, 0.5f));
    EXPECT_EQ(poster->events(),
              (std::vector<Event>{at(Kind::LeftDown, 500, 500), at(Kind::LeftDrag, 300, 500),
                                  at(Kind::LeftUp, 300, 500), at(Kind::MouseMove, 700, 500)}));
}

// A right click takes its two pauses on timers; later input waits its turn meanwhile.
TEST_F(RemoteControlInjectorTest, RightClickKeepsLaterInputInOrder) {
    // Both messages are queued before the queue runs, so the move is already waiting when the
    // right click's timers start.
    injector->receive(message("mouse-down-right"));
    injector->receive(message("move-action", 0.25f, 0.5f));
    queue->run();
    EXPECT_TRUE(poster->events().empty());
    // The press comes 500 ms after the click is applied, and the release 500 ms later. The waiting
    // move to 300 is posted only after the release.
    queue->advance(500ms);
    EXPECT_EQ(poster->events(), std::vector<Event>{at(Kind::RightDown, 500, 500)});
    queue->advance(500ms);
    EXPECT_EQ(poster->events(),
              (std::vector<Event>{at(Kind::RightDown, 500, 500), at(Kind::RightUp, 500, 500),
                                  at(Kind::MouseMove, 300, 500)}));
}

// However many moves wait, one is posted: the latest. What waits stays small however long the
// flood.
TEST_F(RemoteControlInjectorTest, AFloodOfMovesCollapsesToTheLatest) {
    // 300000 moves cycling x over 0.000 to 0.999, then one to 0.25; only that last one, x = 100 +
    // 0.25 * 800 = 300, may be posted.
    for (int i = 0; i < 300000; ++i) {
        injector->receive(message("move-action", static_cast<float>(i % 1000) / 1000.0f, 0.5f));
    }
    injector->receive(message("move-action", 0.25f, 0.5f));
    // One turn of the main queue is enough, whatever the flood.
    EXPECT_EQ(queue->run(), 1);
    EXPECT_EQ(poster->events(), std::vector<Event>{at(Kind::MouseMove, 300, 500)});

    // Moves on either side of another input are kept apart, in order.
    poster->clear();
    injector->receive(message("move-action", 0.25f, 0.5f));
    // A left press splits the moves. The move before it posts as a MouseMove at 300. The two after
    // it collapse to the latest, 0.5, and post as a drag because the button is now held.
    injector->receive(message("mouse-down-left", 0.5f, 0.5f));
    injector->receive(message("move-action", 0.75f, 0.5f));
    injector->receive(message("move-action", 0.5f, 0.5f));
    queue->run();
    EXPECT_EQ(poster->events(),
              (std::vector<Event>{at(Kind::MouseMove, 300, 500), at(Kind::LeftDown, 500, 500),
                                  at(Kind::LeftDrag, 500, 500)}));
}

// Input beyond the bound is dropped, with one log line per burst of drops.
TEST_F(RemoteControlInjectorTest, InputBeyondTheBoundIsDropped) {
    struct Case {
        const char* name;
        int keys;
        std::size_t pressed;
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        {"within the bound", 8, 8, 0},
        {"up to the bound", 16, 16, 0},
        {"one burst", 1000, 16, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An input bound of 16 and a control bound of 4 make the drops easy to count; batch is set
        // to 64.
        remake({.inputQueue = 16, .controlQueue = 4, .batch = 64});
        poster->clear();
        applied.clear();
        // A fresh log for each case, so every case counts only its own drop lines.
        rtc::Log::setProvider(log = std::make_shared<RecordedLog>(rtc::LogLevel::Warn));
        for (int i = 0; i < c.keys; ++i) {
            injector->receive(key(0));
        }
        queue->run();
        // Keys kept = min(keys, 16), two poster events each: 1000 keys give 32 events and a single
        // log line for the whole burst.
        EXPECT_EQ(poster->events().size(), 2 * c.pressed);
        EXPECT_EQ(log->lines(),
                  std::vector<std::string>(c.lines, std::string(texts::kLogRemoteInputDropped)));
    }
    // A later burst is reported again; control messages have their own bound.
    for (int i = 0; i < 100; ++i) {
        injector->receive(key(0));
    }
    for (int i = 0; i < 100; ++i) {
        injector->receive(message("stats"));
    }
    queue->run();
    EXPECT_EQ(log->lines(),
              (std::vector<std::string>{std::string(texts::kLogRemoteInputDropped),
                                        std::string(texts::kLogRemoteInputDropped),
                                        std::string(texts::kLogRemoteControlDropped)}));
    // The echoes are the 16 keys of the "one burst" case, the 16 of this later burst and the 4
    // stats kept.
    EXPECT_EQ(applied.size(), 16u + 16u + 4u);
}

// "give-control", "quit-app" and "stats" are applied before any input that waits, even behind a
// row of right clicks (a second each).
TEST_F(RemoteControlInjectorTest, ControlMessagesGoAheadOfQueuedInput) {
    struct Case {
        const char* name;
        sharing::ScreenShareMessage input;
        sharing::ScreenShareMessage control;
    };
    auto stats = message("stats");
    // A presenter's stats, which StatsQuitAndEcho shows leave the capture width alone.
    stats.isPresenter = true;
    const std::vector<Case> cases = {
        {"quit-app behind right clicks", message("mouse-down-right"), message("quit-app")},
        {"quit-app behind keys", key(0), message("quit-app")},
        {"stats behind right clicks", message("mouse-down-right"), stats},
        {"give-control behind right clicks", message("mouse-down-right"), control(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remake();
        applied.clear();
        quits = 0;
        // 30 inputs queue ahead of the control message. Only right clicks take time to apply, a
        // second each, so at least the control must not wait for them.
        for (int i = 0; i < 30; ++i) {
            injector->receive(c.input);
        }
        injector->receive(c.control);
        queue->run();
        ASSERT_FALSE(applied.empty());
        // The first echo must be the control message, proving it was applied before any of the
        // waiting inputs.
        EXPECT_EQ(applied.front(), c.control.toJson());
    }
    // A quit ends the session there: nothing of what waited behind it runs, then or later.
    remake();
    poster->clear();
    quits = 0;
    for (int i = 0; i < 30; ++i) {
        injector->receive(message("mouse-down-right"));
    }
    injector->receive(message("quit-app"));
    queue->run();
    EXPECT_EQ(quits, 1);
    // 60 s is long enough for all 30 queued right clicks at a second each, so an empty poster
    // shows that none of them ran after the quit.
    queue->advance(60s);
    EXPECT_TRUE(poster->events().empty());
}

// Nothing is injected without a running session that holds control, and no button stays held
// once it has ended or lost control: every queued and delayed step checks both.
TEST_F(RemoteControlInjectorTest, NothingOutlivesTheSessionOrItsControl) {
    struct Case {
        const char* name;
        std::function<void(RemoteControlInjectorTest&)> run;
        std::vector<Event> expected;
        // When true, the case ends the session, and later input is checked to post nothing; cases
        // that only lose control or the window skip that check.
        bool ended = true;
    };
    const std::vector<Case> cases = {
        {"right click, then the end within a second",
         [](RemoteControlInjectorTest& t) {
             t.apply(message("mouse-down-right"));
             // 300 ms is before the press due at 500 ms, so ending now must cancel it and nothing
             // is posted.
             t.queue->advance(300ms);
             t.injector->endSession();
         },
         {}},
        {"right click pressed, then the end",
         [](RemoteControlInjectorTest& t) {
             t.apply(message("mouse-down-right"));
             // 600 ms is past the press, so ending must release the held right button at once
             // instead of at 1 s.
             t.queue->advance(600ms);
             t.injector->endSession();
         },
         {at(Kind::RightDown, 500, 500), at(Kind::RightUp, 500, 500)}},
        {"right click, then control taken",
         [](RemoteControlInjectorTest& t) {
             t.apply(message("mouse-down-right"));
             t.queue->advance(300ms);
             t.apply(control(false));
         },
         {},
         false},
        {"right click pressed, then control taken",
         [](RemoteControlInjectorTest& t) {
             t.apply(message("mouse-down-right"));
             t.queue->advance(600ms);
             t.apply(control(false));
         },
         {at(Kind::RightDown, 500, 500), at(Kind::RightUp, 500, 500)},
         false},
        {"right click, then cut off from another thread's report",
         [](RemoteControlInjectorTest& t) {
             t.apply(message("mouse-down-right"));
             t.queue->advance(300ms);
             // cutOff() is called from another thread and joined before the clock moves, so the
             // pending press must see the cut-off when its timer fires.
             std::thread([&t] { t.injector->cutOff(); }).join();
         },
         {}},
        {"right click, then control gone from the service",
         [](RemoteControlInjectorTest& t) {
             t.apply(message("mouse-down-right"));
             t.queue->advance(300ms);
             t.service->setHasControl(false);
         },
         {},
         false},
        {"right click, then the window gone",
         [](RemoteControlInjectorTest& t) {
             t.apply(message("mouse-down-right"));
             // With the window gone the pending press has no target and is dropped.
             t.windows->setWindows({});
         },
         {},
         false},
        {"quit-app, then a left press already queued",
         [](RemoteControlInjectorTest& t) {
             // Both are queued before one run; the quit ends the session, so the left press behind
             // it never posts.
             t.injector->receive(message("quit-app"));
             t.injector->receive(message("mouse-down-left"));
             t.queue->run();
         },
         {}},
        {"left held, then the end",
         [](RemoteControlInjectorTest& t) {
             t.apply(message("mouse-down-left", 0.25f, 0.5f));
             t.injector->endSession();
         },
         {at(Kind::LeftDown, 300, 500), at(Kind::LeftUp, 300, 500)}},
        {"left held, then control taken",
         [](RemoteControlInjectorTest& t) {
             t.apply(message("mouse-down-left", 0.25f, 0.5f));
             t.apply(control(false));
         },
         {at(Kind::LeftDown, 300, 500), at(Kind::LeftUp, 300, 500)},
         false},
        {"input queued, then the end",
         [](RemoteControlInjectorTest& t) {
             t.injector->receive(message("move-action"));
             t.injector->receive(key(0));
             t.injector->endSession();
             t.queue->run();
         },
         {}},
        {"input queued, then cut off from another thread's report",
         [](RemoteControlInjectorTest& t) {
             t.injector->receive(message("move-action"));
             std::thread([&t] { t.injector->cutOff(); }).join();
             t.queue->run();
         },
         {}},
        {"input of an ended session, applied in the next one",
         [](RemoteControlInjectorTest& t) {
             t.injector->receive(message("move-action"));
             t.injector->receive(message("quit-app"));
             // A new session begins before the queue runs; input queued in the old session must
             // not be applied in the new one.
             t.injector->beginSession(t.service, kShared, true);
             t.queue->run();
         },
         {},
         false},
        {"input before any session",
         [](RemoteControlInjectorTest& t) {
             // make({}) builds an injector with empty hooks and no beginSession, so nothing may be
             // posted.
             t.injector = RemoteControlInjector::make({});
             t.apply(message("move-action"));
         },
         {}},
        {"input queued before a change of control",
         [](RemoteControlInjectorTest& t) {
             t.service->setHasControl(false);
             t.injector->receive(message("move-action"));
             t.injector->receive(key(0));
             // The move and key were queued while control was off. They stay dropped even though
             // control returns right behind them.
             t.injector->receive(control(true));
             t.queue->run();
         },
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.run(*this);
        // 5 s covers every pending right-click timer, so whatever a case left scheduled has fired
        // before the check.
        queue->advance(5s);
        EXPECT_EQ(poster->events(), c.expected);
        if (c.ended) {
            // Whatever comes later for the ended session posts nothing.
            apply(message("mouse-down-left"));
            apply(message("mouse-down-right"));
            apply(key(0));
            queue->advance(5s);
            EXPECT_EQ(poster->events(), c.expected);
        }
    }
}

TEST_F(RemoteControlInjectorTest, InputOnlyWhileTheViewerHasControl) {
    // The injector applies the control flag to the service, which the next line reads back.
    apply(control(false));
    EXPECT_FALSE(service->hasControl());
    for (const auto& m : {message("move-action"), message("mouse-down-left"), key(0)}) {
        apply(m);
    }
    EXPECT_TRUE(poster->events().empty());

    apply(control(true));
    EXPECT_TRUE(service->hasControl());
    apply(message("move-action"));
    EXPECT_EQ(poster->events(), std::vector<Event>{at(Kind::MouseMove, 500, 500)});
}

TEST_F(RemoteControlInjectorTest, StatsQuitAndEcho) {
    auto stats = message("stats");
    stats.bitRateScore = 3;
    stats.isPresenter = true;
    // Stats from a presenter must leave the capture width as it was. The same stats from a
    // non-presenter, with bitRateScore 3, must set it to 640.
    const float width = backend::Environment::captureWidth();
    apply(stats);
    EXPECT_EQ(backend::Environment::captureWidth(), width);
    stats.isPresenter = false;
    apply(stats);
    EXPECT_EQ(backend::Environment::captureWidth(), 640);

    // Any other action posts nothing; the echo shows every message as it came.
    applied.clear();
    // An empty action with unusual values is echoed as its JSON but is not turned into any event.
    const auto unknown = message("", 0.2f, 0.3f, 1, 0);
    apply(unknown);
    EXPECT_EQ(applied, std::vector<std::string>{unknown.toJson()});
    EXPECT_TRUE(poster->events().empty());

    apply(message("quit-app"));
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace marv::shell
