#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace marv::testsupport {

// A focused top-level X window on a connection of its own (another client than the one under
// test) that records the pointer and key events it receives.
class X11RecordingWindow {
public:
    // Not named after the X event types, which Xlib defines as macros.
    enum class Type { PointerMotion, ButtonDown, ButtonUp, KeyDown, KeyUp };

    struct Event {
        Type type = Type::PointerMotion;
        int rootX = 0;
        int rootY = 0;
        unsigned int button = 0;
        // Buttons held when the event happened (the state before it, as X reports it):
        // bit 0 the left button, bit 2 the right one.
        unsigned int heldButtons = 0;
        // Key events: the keysym of the key's first level.
        std::uint32_t keysym = 0;
        // Key events: every keysym the key carries, level by level (the keypad's digits are on
        // its second level, behind the navigation keysyms).
        std::vector<std::uint32_t> keysyms;
    };

    // Maps a 400 x 300 window at (x, y), raises and focuses it, and waits until it is viewable.
    // Null when no display can be opened or the deadline passes.
    static std::unique_ptr<X11RecordingWindow> create(
        int x, int y, std::chrono::milliseconds deadline = std::chrono::seconds(5));
    ~X11RecordingWindow();

    X11RecordingWindow(const X11RecordingWindow&) = delete;
    X11RecordingWindow& operator=(const X11RecordingWindow&) = delete;

    std::uint32_t id() const;
    // The client area's top-left corner in root coordinates.
    std::pair<int, int> origin() const;

    // The next event, waiting up to the deadline.
    std::optional<Event> next(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // The next key event; pointer events before it are passed over.
    std::optional<Event> nextKey(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // The next event of the given type, others passed over.
    std::optional<Event> nextOf(Type type,
                                std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // The next event of the given type that the server had sent when it answered a round trip
    // made now; no waiting beyond that. Use it to tell that something did not arrive, once a
    // marker shows that the server has handled the input in question.
    std::optional<Event> receivedOf(Type type);
    // Forgets every event received so far.
    void drain();

private:
    struct State;
    explicit X11RecordingWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace marv::testsupport
