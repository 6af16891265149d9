#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/EventPoster.h"
#include "platform/WindowServer.h"
#include "sharing/IScreenShareService.h"
#include "sharing/ScreenShareMessage.h"

namespace marv::shell {

// Turns a remote viewer's control messages into local pointer and key input for one sharing
// session after another: the hand-over from the conference service's threads to the main queue,
// the placement inside the shared window or the desktop, the PC key translation and the posting.
//
// A message counts only for the session that runs when it arrives, and its input only while that
// session's service says the viewer holds control; both are checked again by every queued or
// delayed step, so nothing reaches the desktop after the session ended. Input waits in a bounded
// queue in which consecutive pointer moves collapse to the latest; "give-control", "quit-app" and
// "stats" go ahead of queued input.
//
// Must be owned by a std::shared_ptr (queued work holds it weakly).
class RemoteControlInjector : public std::enable_shared_from_this<RemoteControlInjector> {
public:
    struct Hooks {
        // A "quit-app" of the running session: the owner ends the session (and with it this
        // session's injection). Runs on: main queue.
        std::function<void()> quitApp;
        // Every message of the running session, as JSON text, before it takes effect; unset
        // unless debugging. Runs on: main queue.
        std::function<void(std::string)> echo;
    };

    struct Limits {
        // Input messages (pointer and keys) waiting at most; later ones are dropped until the
        // queue has room again.
        std::size_t inputQueue = 256;
        // "give-control", "quit-app" and "stats" messages waiting at most.
        std::size_t controlQueue = 64;
        // Messages applied per turn of the main queue before other work gets its turn.
        std::size_t batch = 64;
    };

    static std::shared_ptr<RemoteControlInjector> make(Hooks hooks);
    static std::shared_ptr<RemoteControlInjector> make(Hooks hooks, Limits limits);
    ~RemoteControlInjector();

    RemoteControlInjector(const RemoteControlInjector&) = delete;
    RemoteControlInjector& operator=(const RemoteControlInjector&) = delete;

    // Starts injecting for a session sharing window `windowId` (isWindow) or the whole desktop,
    // gated by `service`'s control flag. A session still running is ended first.
    // Call on the main queue.
    void beginSession(std::shared_ptr<sharing::IScreenShareService> service, std::uint32_t windowId,
                      bool isWindow);
    // Ends the running session at once: queued input is dropped, delayed steps are cancelled and
    // a button held by the viewer is released. Nothing else is posted until the next session.
    // Call on the main queue.
    void endSession();
    // The part of endSession that cannot wait for a hop to the main queue: from now on no message
    // of the running session is taken or applied. Safe from any thread.
    void cutOff();

    // Takes one message from the conference service; it is applied on the main queue.
    // Safe from any thread.
    void receive(sharing::ScreenShareMessage message);

private:
    struct Queued {
        std::uint64_t session = 0;
        sharing::ScreenShareMessage message;
    };
    struct RightClick;

    RemoteControlInjector(Hooks hooks, Limits limits);

    static bool isControlAction(const std::string& action);
    static bool isInputAction(const std::string& action);
    static bool isMove(const sharing::ScreenShareMessage& message);
    // Replaces `rect` with the entry's bounds when the entry is window `windowId`.
    static void windowBounds(const platform::WindowInfo& entry, std::uint32_t windowId,
                             std::optional<platform::WindowBounds>& rect);
    // The event point of a position (fractions, y from the bottom edge) inside the target, on
    // its last pixel at most; none while the target is unknown or empty.
    static std::optional<platform::EventPoint> placeInTarget(
        const std::optional<platform::WindowBounds>& bounds, float posX, float posY);

    // Posts a drain of the queues unless one is waiting or there is nothing to apply; the caller
    // holds mutex_.
    void scheduleDrainLocked();
    void scheduleDrain();
    void drain();
    bool sessionRunning(std::uint64_t session) const;
    bool inputAllowed(std::uint64_t session) const;
    void handleRemoteMessage(std::uint64_t session, sharing::ScreenShareMessage m);
    void applyControl(const sharing::ScreenShareMessage& m);

    // The shared area in the event space (the window list's: top-left origin, pixels); none
    // while it is unknown (the window is gone, no screen).
    std::optional<platform::WindowBounds> targetBounds() const;
    // The area that a shared desktop covers, asked of the platform.
    std::optional<platform::WindowBounds> desktopBounds() const;

    void postMouseMove(platform::EventPoint point);
    void toggleLeftButton(platform::EventPoint point);
    void postRightClick(std::uint64_t session, float posX, float posY);
    void rightClickStep(std::uint64_t id, bool down);
    void pressKey(const sharing::ScreenShareMessage& m);
    // Releases the buttons that the viewer holds down and cancels a right click under way.
    void releaseButtons();

    const Hooks hooks_;
    const Limits limits_;

    // Guards the queues and the session number, which the conference service's threads reach.
    mutable std::mutex mutex_;
    std::uint64_t session_ = 0;
    bool running_ = false;
    std::deque<Queued> input_;
    std::deque<Queued> controls_;
    bool drainPosted_ = false;
    // A right click is under way: later input waits for it.
    bool inputPaused_ = false;
    bool droppingInput_ = false;
    bool droppingControls_ = false;

    // The local origin convention of remote positions: x from the left, y from the bottom. A
    // sender with another convention is mirrored and sends PC key codes.
    const std::int64_t orginX = 0;
    const std::int64_t orginY = 1;

    // Main queue only.
    std::shared_ptr<sharing::IScreenShareService> service_;
    std::uint32_t windowId_ = 0;
    bool isWindow_ = false;
    // The target of the drain under way, looked up once per turn.
    std::optional<std::optional<platform::WindowBounds>> turnBounds_;
    // The left button is held by the viewer; lastPoint_ is where the pointer was last put.
    bool isMouseDown = false;
    platform::EventPoint lastPoint_;
    std::unique_ptr<RightClick> rightClick_;
    std::uint64_t rightClicks_ = 0;
};

}  // namespace marv::shell
