#include "shell/RemoteControlInjector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "backend/Environment.h"
#include "platform/MainQueue.h"
#include "platform/Screens.h"
#include "rtc/Log.h"
#include "shell/KeyBoardMap.h"
#include "shell/MainQueueDelay.h"
#include "shell/ScreenShareAction.h"
#include "shell/ShellTexts.h"

namespace marv::shell {

namespace {

// Each half of a remote right click waits this long, as the remote side expects.
constexpr std::chrono::milliseconds kRightClickPause{500};

// A position outside the shared area (or not a number) lands on its nearest edge.
float clampFraction(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0f, 1.0f);
}

}  // namespace

// A right click under way: its two steps run on timers, at the position they were asked for,
// placed afresh against the target when each step runs. A step whose click has been dropped
// meanwhile (its id no longer current) does nothing; the timers are left to fire, which is what
// lets a one-shot timer go.
struct RemoteControlInjector::RightClick {
    std::uint64_t id = 0;
    std::uint64_t session = 0;
    float posX = 0;
    float posY = 0;
    bool downPosted = false;
    platform::EventPoint downPoint;
};

std::shared_ptr<RemoteControlInjector> RemoteControlInjector::make(Hooks hooks) {
    return make(std::move(hooks), Limits{});
}

std::shared_ptr<RemoteControlInjector> RemoteControlInjector::make(Hooks hooks, Limits limits) {
    return std::shared_ptr<RemoteControlInjector>(
        new RemoteControlInjector(std::move(hooks), limits));
}

RemoteControlInjector::RemoteControlInjector(Hooks hooks, Limits limits)
    : hooks_(std::move(hooks)), limits_(limits) {}

RemoteControlInjector::~RemoteControlInjector() = default;

void RemoteControlInjector::beginSession(std::shared_ptr<sharing::IScreenShareService> service,
                                         std::uint32_t windowId, bool isWindow) {
    endSession();
    service_ = std::move(service);
    windowId_ = windowId;
    isWindow_ = isWindow;
    std::lock_guard lock(mutex_);
    ++session_;
    running_ = service_ != nullptr;
}

void RemoteControlInjector::endSession() {
    cutOff();
    releaseButtons();
    service_ = nullptr;
}

void RemoteControlInjector::cutOff() {
    std::lock_guard lock(mutex_);
    ++session_;
    running_ = false;
    input_.clear();
    controls_.clear();
}

bool RemoteControlInjector::isControlAction(const std::string& action) {
    const auto& actions = ScreenShareAction::shared();
    return action == actions.CONTROL_ACTION || action == actions.QUIT_APP ||
           action == actions.STATS;
}

bool RemoteControlInjector::isInputAction(const std::string& action) {
    const auto& actions = ScreenShareAction::shared();
    return action == actions.MOVE_ACTION || action == actions.MOUSE_DOWN_LEFT ||
           action == actions.MOUSE_UP_LEFT || action == actions.MOUSE_DOWN_RIGHT ||
           action == actions.MOUSE_UP_RIGHT || action == actions.KEY_DOWN;
}

bool RemoteControlInjector::isMove(const sharing::ScreenShareMessage& message) {
    return message.action == ScreenShareAction::shared().MOVE_ACTION;
}

void RemoteControlInjector::receive(sharing::ScreenShareMessage message) {
    bool inputBurst = false;
    bool controlBurst = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        if (isControlAction(message.action)) {
            if (message.action == ScreenShareAction::shared().CONTROL_ACTION) {
                // Control messages go ahead of queued input; input queued before a change of
                // control was sent under the old state and must not be applied under the new.
                input_.clear();
            }
            if (controls_.size() >= limits_.controlQueue) {
                controlBurst = !droppingControls_;
                droppingControls_ = true;
            } else {
                droppingControls_ = false;
                controls_.push_back({session_, std::move(message)});
            }
        } else if (!isInputAction(message.action) && !hooks_.echo) {
            // No effect at all.
            return;
        } else if (isMove(message) && !input_.empty() && isMove(input_.back().message)) {
            // Only where the pointer ends up matters; every move in between is stale.
            input_.back().message = std::move(message);
        } else if (input_.size() >= limits_.inputQueue) {
            inputBurst = !droppingInput_;
            droppingInput_ = true;
        } else {
            droppingInput_ = false;
            input_.push_back({session_, std::move(message)});
        }
        scheduleDrainLocked();
    }
    if (inputBurst) {
        rtc::Log::warn(texts::kInjectorLogTag, std::string(texts::kLogRemoteInputDropped));
    }
    if (controlBurst) {
        rtc::Log::warn(texts::kInjectorLogTag, std::string(texts::kLogRemoteControlDropped));
    }
}

void RemoteControlInjector::scheduleDrainLocked() {
    if (drainPosted_) {
        return;
    }
    if (controls_.empty() && (input_.empty() || inputPaused_)) {
        return;
    }
    drainPosted_ = true;
    // One drain at a time, however many messages wait: a flood never floods the main queue.
    platform::MainQueue::main().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->drain();
        }
    });
}

void RemoteControlInjector::scheduleDrain() {
    std::lock_guard lock(mutex_);
    scheduleDrainLocked();
}

void RemoteControlInjector::drain() {
    turnBounds_.reset();
    for (std::size_t applied = 0; applied < limits_.batch; ++applied) {
        Queued next;
        {
            std::lock_guard lock(mutex_);
            if (!controls_.empty()) {
                next = std::move(controls_.front());
                controls_.pop_front();
            } else if (!input_.empty() && !inputPaused_) {
                next = std::move(input_.front());
                input_.pop_front();
            } else {
                break;
            }
        }
        handleRemoteMessage(next.session, std::move(next.message));
    }
    turnBounds_.reset();
    std::lock_guard lock(mutex_);
    drainPosted_ = false;
    scheduleDrainLocked();
}

bool RemoteControlInjector::sessionRunning(std::uint64_t session) const {
    std::lock_guard lock(mutex_);
    return running_ && session_ == session;
}

bool RemoteControlInjector::inputAllowed(std::uint64_t session) const {
    // Input only while the viewer holds control: "give-control" with false takes it back.
    return sessionRunning(session) && service_ && service_->hasControl();
}

void RemoteControlInjector::handleRemoteMessage(std::uint64_t session,
                                                sharing::ScreenShareMessage m) {
    if (!sessionRunning(session)) {
        return;
    }
    if (hooks_.echo) {
        hooks_.echo(m.toJson());
    }
    if (isControlAction(m.action)) {
        applyControl(m);
        return;
    }
    if (!isInputAction(m.action) || !inputAllowed(session)) {
        return;
    }
    if (m.orginX != orginX) {
        m.posX = 1 - m.posX;
    }
    if (m.orginY != orginY) {
        m.posY = 1 - m.posY;
    }
    m.posX = clampFraction(m.posX);
    m.posY = clampFraction(m.posY);

    const auto& actions = ScreenShareAction::shared();
    if (m.action == actions.MOUSE_DOWN_RIGHT || m.action == actions.MOUSE_UP_RIGHT) {
        postRightClick(session, m.posX, m.posY);
        return;
    }
    if (!turnBounds_) {
        // One window-list query per turn of the main queue, not per message.
        turnBounds_ = targetBounds();
    }
    const auto point = placeInTarget(*turnBounds_, m.posX, m.posY);
    if (!point) {
        // The shared window is gone (or there is no screen): input has nowhere to go.
        return;
    }
    if (m.action == actions.MOVE_ACTION) {
        postMouseMove(*point);
    } else if (m.action == actions.MOUSE_DOWN_LEFT || m.action == actions.MOUSE_UP_LEFT) {
        toggleLeftButton(*point);
    } else if (m.action == actions.KEY_DOWN) {
        pressKey(m);
    }
}

void RemoteControlInjector::applyControl(const sharing::ScreenShareMessage& m) {
    const auto& actions = ScreenShareAction::shared();
    if (m.action == actions.CONTROL_ACTION) {
        if (!m.hasControl) {
            // A button the viewer held must not stay down once it can no longer release it.
            releaseButtons();
        }
        if (service_) {
            service_->setHasControl(m.hasControl);
        }
    } else if (m.action == actions.QUIT_APP) {
        // Stopped here at once, whatever the owner's end of the session waits for.
        endSession();
        if (hooks_.quitApp) {
            hooks_.quitApp();
        }
    } else if (m.action == actions.STATS) {
        if (!m.isPresenter) {
            backend::Environment::capResolution(m.bitRateScore);
        }
    }
}

void RemoteControlInjector::windowBounds(const platform::WindowInfo& entry, std::uint32_t windowId,
                                         std::optional<platform::WindowBounds>& rect) {
    if (entry.number == windowId) {
        rect = entry.bounds;
    }
}

std::optional<platform::WindowBounds> RemoteControlInjector::targetBounds() const {
    if (!isWindow_) {
        return desktopBounds();
    }
    std::optional<platform::WindowBounds> rect;
    for (const auto& entry : platform::WindowServer::get()->windowList({})) {
        windowBounds(entry, windowId_, rect);
    }
    return rect;
}

std::optional<platform::WindowBounds> RemoteControlInjector::desktopBounds() const {
    // The whole captured area, every screen, in the window list's space: the fractions of a
    // desktop frame are fractions of what was captured.
    return platform::Screens::get()->desktopBounds();
}

std::optional<platform::EventPoint> RemoteControlInjector::placeInTarget(
    const std::optional<platform::WindowBounds>& bounds, float posX, float posY) {
    if (!bounds || !(bounds->width >= 1) || !(bounds->height >= 1)) {
        return std::nullopt;
    }
    // Single precision, as the positions come. posY counts from the bottom edge; events count
    // from the top. The far edges clamp to the last pixel inside: X0 + W is the first pixel
    // beyond the target, where the window would get no event.
    const auto x0 = static_cast<float>(bounds->x);
    const auto y0 = static_cast<float>(bounds->y);
    const auto w = static_cast<float>(bounds->width);
    const auto h = static_cast<float>(bounds->height);
    const float x = std::clamp(x0 + w * posX, x0, x0 + w - 1);
    const float y = std::clamp(y0 + h * (1 - posY), y0, y0 + h - 1);
    return platform::EventPoint{static_cast<double>(x), static_cast<double>(y)};
}

void RemoteControlInjector::postMouseMove(platform::EventPoint point) {
    lastPoint_ = point;
    if (isMouseDown) {
        platform::EventPoster::get()->leftDrag(point);
    } else {
        platform::EventPoster::get()->mouseMove(point);
    }
}

void RemoteControlInjector::toggleLeftButton(platform::EventPoint point) {
    // The two action names are not told apart: each flips the button.
    isMouseDown = !isMouseDown;
    lastPoint_ = point;
    if (isMouseDown) {
        platform::EventPoster::get()->leftDown(point);
    } else {
        platform::EventPoster::get()->leftUp(point);
    }
}

void RemoteControlInjector::postRightClick(std::uint64_t session, float posX, float posY) {
    // The pauses run on timers: the user interface stays alive, later input waits in order until
    // the click is complete, and control messages still go ahead.
    auto click = std::make_unique<RightClick>();
    click->id = ++rightClicks_;
    click->session = session;
    click->posX = posX;
    click->posY = posY;
    runAfter(kRightClickPause, [weak = weak_from_this(), id = click->id] {
        if (auto self = weak.lock()) {
            self->rightClickStep(id, true);
        }
    });
    rightClick_ = std::move(click);
    std::lock_guard lock(mutex_);
    inputPaused_ = true;
}

void RemoteControlInjector::rightClickStep(std::uint64_t id, bool down) {
    if (!rightClick_ || rightClick_->id != id) {
        return;
    }
    if (!inputAllowed(rightClick_->session)) {
        releaseButtons();
        scheduleDrain();
        return;
    }
    const auto point = placeInTarget(targetBounds(), rightClick_->posX, rightClick_->posY);
    if (down) {
        if (!point) {
            // Nowhere to click: the click is dropped, as any input without a target.
            releaseButtons();
            scheduleDrain();
            return;
        }
        platform::EventPoster::get()->rightDown(*point);
        rightClick_->downPosted = true;
        rightClick_->downPoint = *point;
        runAfter(kRightClickPause, [weak = weak_from_this(), id] {
            if (auto self = weak.lock()) {
                self->rightClickStep(id, false);
            }
        });
        return;
    }
    // The release goes out even when the target has gone meanwhile: where it was pressed.
    platform::EventPoster::get()->rightUp(point ? *point : rightClick_->downPoint);
    rightClick_.reset();
    {
        std::lock_guard lock(mutex_);
        inputPaused_ = false;
    }
    scheduleDrain();
}

void RemoteControlInjector::pressKey(const sharing::ScreenShareMessage& m) {
    std::optional<std::uint32_t> keysym;
    if (m.orginX != orginX || m.orginY != orginY) {
        // A PC sender: the keys of the table by their macOS codes, every other key by its own
        // Windows code; a code with no key posts nothing rather than some other key.
        if (auto mac = KeyBoardMap().macForPc(m.key)) {
            keysym = platform::EventPoster::keysymForMacKeyCode(*mac);
        } else {
            keysym = platform::EventPoster::keysymForPcKeyCode(m.key);
        }
    } else {
        keysym = platform::EventPoster::keysymForMacKeyCode(m.key);
    }
    if (keysym) {
        // Down and up together: a key left down on X repeats without end.
        platform::EventPoster::get()->keyPress(*keysym);
    }
}

void RemoteControlInjector::releaseButtons() {
    if (isMouseDown) {
        isMouseDown = false;
        platform::EventPoster::get()->leftUp(lastPoint_);
    }
    if (rightClick_) {
        if (rightClick_->downPosted) {
            platform::EventPoster::get()->rightUp(rightClick_->downPoint);
        }
        rightClick_.reset();
        std::lock_guard lock(mutex_);
        inputPaused_ = false;
    }
}

}  // namespace marv::shell
