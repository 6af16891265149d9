// libFuzzer target: remote-control text as it reaches the injection, mixed with the session's own
// events. Each input line is either a message's JSON text (handed over as the conference service
// does) or a command starting with '#':
//   #r run the main queue       #t / #T let 0.3 s / 2 s pass    #e end the session
//   #b / #d begin a session on the window / on the desktop      #g / #w window gone / back
//   #m move the window          #0 / #1 control taken / given by the service itself
// The poster checks, for every event: nothing is injected without a running session that holds
// control, every point lies inside the target, every key pressed is released at once; and after
// every end, no button is left held.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/FakeScreenShareService.h"
#include "fakes/FakeScreens.h"
#include "fakes/FakeWindowServer.h"
#include "fakes/ManualMainQueue.h"
#include "platform/EventPoster.h"
#include "sharing/ScreenShareMessage.h"
#include "shell/RemoteControlInjector.h"

namespace {

using namespace marv;
using namespace std::chrono_literals;

constexpr std::uint32_t kWindow = 77;
constexpr platform::WindowBounds kPlaces[] = {{100, 200, 800, 600}, {0, 0, 3, 2}};

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "remote-control oracle: %s\n", what);
    std::abort();
}

struct World {
    std::shared_ptr<fakes::FakeScreenShareService> service;
    bool sessionRunning = false;
    bool isWindow = true;
    bool windowThere = true;
    int place = 0;

    std::optional<platform::WindowBounds> target() const {
        if (!isWindow) {
            return platform::WindowBounds{0, 0, 1440, 900};
        }
        if (!windowThere) {
            return std::nullopt;
        }
        return kPlaces[place];
    }
};

class OraclePoster : public platform::EventPoster {
public:
    explicit OraclePoster(World& world) : world_(world) {}

    bool mouseMove(platform::EventPoint point) override { return press(point); }
    bool leftDrag(platform::EventPoint point) override {
        if (!leftHeld) {
            fault("a drag without the left button held");
        }
        return press(point);
    }
    bool leftDown(platform::EventPoint point) override {
        if (leftHeld) {
            fault("the left button pressed twice");
        }
        leftHeld = true;
        return press(point);
    }
    bool leftUp(platform::EventPoint) override {
        // A release is always welcome, wherever it goes, as long as something is held.
        if (!leftHeld) {
            fault("the left button released while up");
        }
        leftHeld = false;
        return true;
    }
    bool rightDown(platform::EventPoint point) override {
        if (rightHeld) {
            fault("the right button pressed twice");
        }
        rightHeld = true;
        return press(point);
    }
    bool rightUp(platform::EventPoint) override {
        if (!rightHeld) {
            fault("the right button released while up");
        }
        rightHeld = false;
        return true;
    }
    bool keyDown(std::uint32_t) override { fault("a key pressed without its release"); }
    bool keyUp(std::uint32_t) override { fault("a key released that was never pressed"); }
    bool keyPress(std::uint32_t) override {
        allowed();
        return true;
    }

    bool leftHeld = false;
    bool rightHeld = false;

private:
    void allowed() const {
        if (!world_.sessionRunning) {
            fault("input without a running session");
        }
        if (!world_.service->hasControl()) {
            fault("input while the viewer has no control");
        }
        if (!world_.target()) {
            fault("input without a target");
        }
    }

    bool press(platform::EventPoint point) const {
        allowed();
        const auto bounds = *world_.target();
        if (!(point.x >= bounds.x && point.x <= bounds.x + bounds.width - 1 &&
              point.y >= bounds.y && point.y <= bounds.y + bounds.height - 1)) {
            fault("a point outside the target");
        }
        return true;
    }

    World& world_;
};

struct Harness {
    std::shared_ptr<fakes::ManualMainQueue> queue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<fakes::FakeWindowServer> windows = std::make_shared<fakes::FakeWindowServer>();
    World world;
    std::shared_ptr<OraclePoster> poster = std::make_shared<OraclePoster>(world);
    std::shared_ptr<shell::RemoteControlInjector> injector;

    Harness() {
        platform::MainQueue::install(queue);
        platform::WindowServer::install(windows);
        platform::Screens::install(std::make_shared<fakes::FakeScreens>(1440, 900));
        platform::EventPoster::install(poster);
    }

    void placeWindow() {
        std::vector<platform::WindowInfo> list;
        if (world.windowThere) {
            platform::WindowInfo info;
            info.number = kWindow;
            info.bounds = kPlaces[world.place];
            list.push_back(info);
        }
        windows->setWindows(std::move(list));
    }

    void begin(bool isWindow) {
        world.isWindow = isWindow;
        // Another session's end comes first, with its releases.
        end();
        world.sessionRunning = true;
        injector->beginSession(world.service, isWindow ? kWindow : 0, isWindow);
    }

    void end() {
        injector->endSession();
        world.sessionRunning = false;
        queue->advance(5s);
        if (poster->leftHeld || poster->rightHeld) {
            fault("a button left held after the session ended");
        }
    }

    void reset() {
        queue->advance(60s);
        world = World{};
        world.service = std::make_shared<fakes::FakeScreenShareService>();
        poster->leftHeld = false;
        poster->rightHeld = false;
        placeWindow();
        shell::RemoteControlInjector::Hooks hooks;
        // As the session driver does on "quit-app": the session ends (the injector has stopped
        // its own injection already).
        hooks.quitApp = [this] { world.sessionRunning = false; };
        injector = shell::RemoteControlInjector::make(
            std::move(hooks), {.inputQueue = 8, .controlQueue = 4, .batch = 3});
        begin(true);
    }

    void command(std::string_view line) {
        const char c = line.size() > 1 ? line[1] : 'r';
        switch (c) {
            case 't':
                queue->advance(300ms);
                break;
            case 'T':
                queue->advance(2s);
                break;
            case 'e':
                end();
                break;
            case 'b':
                begin(true);
                break;
            case 'd':
                begin(false);
                break;
            case 'g':
                world.windowThere = false;
                placeWindow();
                break;
            case 'w':
                world.windowThere = true;
                placeWindow();
                break;
            case 'm':
                world.place = 1 - world.place;
                placeWindow();
                break;
            case '0':
                world.service->setHasControl(false);
                break;
            case '1':
                world.service->setHasControl(true);
                break;
            default:
                queue->run();
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // JSON parse errors print a fixed line on standard output.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness* harness = new Harness;
    harness->reset();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int lines = 0;
    while (!text.empty() && lines++ < 256) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line[0] == '#') {
            harness->command(line);
        } else {
            harness->injector->receive(sharing::ScreenShareMessage::fromJson(std::string(line)));
        }
    }
    harness->queue->run();
    harness->end();
    return 0;
}
