#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace marv::testsupport {

// A plain top-level X window of one solid colour, made with Xlib on its own connection, for tests
// that need real windows under a real window manager. The server paints the colour itself (it is
// the window's background), so the window needs no event loop of its own.
class X11TestWindow {
public:
    struct Options {
        int x = 100;
        int y = 100;
        int width = 400;
        int height = 300;
        // 0xRRGGBB.
        std::uint32_t colour = 0xFF0000;
        // No WM_NAME nor _NET_WM_NAME at all when absent.
        std::optional<std::string> title;
        // Written as _NET_WM_PID when present.
        std::optional<std::int64_t> pid;
    };

    // A window of one colour at (x, y) of the given size, untitled, without _NET_WM_PID.
    static Options solid(int x, int y, int width, int height, std::uint32_t colour);

    // True when DISPLAY names a display that can be opened.
    static bool displayAvailable();

    // Creates and maps the window and waits (up to the deadline) until it is viewable and, under
    // a window manager, managed. Null when no display can be opened or the deadline passes.
    static std::unique_ptr<X11TestWindow> create(
        const Options& options, std::chrono::milliseconds deadline = std::chrono::seconds(5));
    ~X11TestWindow();

    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    std::uint32_t id() const;
    // The client area's top-left corner in root coordinates, as the server has it now.
    std::pair<int, int> rootPosition() const;

    // Asks the window manager to minimise the window and waits until it is unmapped.
    bool minimise(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // Raises the window above its siblings and waits until the window manager has done so.
    bool raise(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // Asks for the window's client area at (x, y) of the root (the window manager may shift it
    // by its frame) and waits until the window has moved.
    bool move(int x, int y, std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // Replaces a text property of the window (8-bit items of the given type, "STRING",
    // "UTF8_STRING", "COMPOUND_TEXT"...) and waits until the server has it.
    void setTextProperty(const std::string& property, const std::string& type,
                         const std::string& bytes);
    // Destroys the window now (the object stays, without a window).
    void destroy();

private:
    struct State;
    explicit X11TestWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace marv::testsupport
