/*
 * Serves window lists, window bounds and window and screen pixels over one X connection. Lists and
 * bounds of client windows are handed to X11WindowList; pixels come through the single grab
 * routine, reading either the root window or the Composite pixmap of a window's frame. Each public
 * method takes the connection's lock first, and those that query windows directly check an
 * X11ErrorTrap before returning a result. beginWindowCapture and endWindowCapture keep a count per
 * window over a redirected frame, which windowImage reuses. Otherwise windowImage redirects the
 * frame for a single grab and undoes it afterwards.
 */
#include "platform/x11/X11WindowServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11ShmSegment.h"
#include "platform/x11/X11WindowList.h"

namespace marv::platform::x11 {

namespace {

// Releases buffers that Xlib allocated, such as property data and XQueryTree's child list; a null
// pointer is skipped.
struct XFreeDeleter {
    void operator()(void* pointer) const {
        if (pointer) {
            XFree(pointer);
        }
    }
};
template <class T>
using XFreePtr = std::unique_ptr<T, XFreeDeleter>;

// An XImage whose pixels are not its own (they live in a shared-memory segment): only the
// structure is freed.
struct BorrowedXImageDeleter {
    void operator()(XImage* image) const {
        if (image) {
            // XDestroyImage frees image->data when it is set, so clearing it first keeps the
            // shared segment's memory alive.
            image->data = nullptr;
            XDestroyImage(image);
        }
    }
};
struct XImageDeleter {
    void operator()(XImage* image) const {
        if (image) {
            XDestroyImage(image);
        }
    }
};

// The common case on little-endian machines with 24- or 32-bit visuals: bytes B, G, R, X. The
// masks come from the visual of the grabbed drawable: a pixmap has no visual of its own, and image
// replies about one carry zero masks.
bool isBgrx(const XImage* image, const Visual* visual) {
    // A 24-bit TrueColor visual stored at 32 bits per pixel in LSBFirst order passes, and its
    // bytes can be handed out unchanged. A 16-bit 5-6-5 visual fails on bits_per_pixel and goes
    // through convertImage.
    return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
           visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
           visual->blue_mask == 0xFF;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    // __builtin_ctzl is undefined for zero, hence the early return above. For a 5-bit red mask
    // 0xF800: shift 11, max 31, so a field of 31 gives 255 and a field of 16 gives 16*255/31 =
    // 131.
    int shift = __builtin_ctzl(mask);
    unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// Any other layout (16-bit displays, big-endian servers): converted pixel by pixel.
std::optional<WindowImage> convertImage(XImage* image, const Visual* visual, int width,
                                        int height) {
    // The output is always tightly packed, 4 bytes per pixel (B, G, R, 0xFF), so its stride is
    // width*4 whatever the source's padding.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) *
                                                             static_cast<std::size_t>(height) * 4);
    std::uint8_t* out = bytes->data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            *out++ = channel(pixel, visual->blue_mask);
            *out++ = channel(pixel, visual->green_mask);
            *out++ = channel(pixel, visual->red_mask);
            *out++ = 0xFF;
        }
    }
    return WindowImage::fromBytes(width, height, std::move(bytes));
}

struct Rect {
    int x;
    int y;
    int width;
    int height;
};

// The result is clamped to zero size when a and b do not overlap. Example: a=(-50,10,200,100) and
// b=(0,0,1920,1080) give left 0, top 10, right 150, bottom 110, so (0,10,150,100).
Rect intersect(Rect a, Rect b) {
    int left = std::max(a.x, b.x);
    int top = std::max(a.y, b.y);
    int right = std::min(a.x + a.width, b.x + b.width);
    int bottom = std::min(a.y + a.height, b.y + b.height);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

}  // namespace

// Shared by every public method, always used under the connection's lock; display and root are set
// once in create.
struct X11WindowServer::State {
    std::shared_ptr<X11Connection> connection;
    Display* display = nullptr;
    Window root = None;
    bool shm = false;
    bool composite = false;

    struct Atoms {
        Atom wmState, stateHidden;
    } atoms{};
    std::unique_ptr<X11WindowList> windowList;

    // frame is the window that was actually redirected; count is the number of begin calls not yet
    // matched by an end.
    struct Redirect {
        Window frame;
        int count;
    };
    // Windows whose capture has begun, by window number.
    std::map<std::uint32_t, Redirect> redirected;

    // Reused between grabs once the previous image has been dropped.
    std::shared_ptr<X11ShmSegment> screenSegment;
    // Window grabs and screen grabs use separate slots, so each reuses its own segment.
    std::shared_ptr<X11ShmSegment> windowSegment;

    // Reads up to 65536 items from offset 0. It returns an empty list when the request fails, the
    // property is missing, or its type or format differs from what was asked.
    std::vector<unsigned long> readLongs(Window window, Atom property, Atom type) const {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 65536, False, type, &actualType,
                               &format, &count, &after, &data) != Success) {
            return {};
        }
        XFreePtr<unsigned char> guard(data);
        if (!data || actualType != type || format != 32) {
            return {};
        }
        // Format-32 properties arrive as longs, whatever the size of a long.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        return {longs, longs + count};
    }

    bool hasAtom(const std::vector<unsigned long>& list, Atom atom) const {
        return std::find(list.begin(), list.end(), atom) != list.end();
    }

    // The child of the root that holds the window: the window manager's frame, or the window
    // itself when it is not reparented.
    Window topLevelOf(Window window) const {
        // Walks up through parents one XQueryTree round trip at a time. It stops at the child of
        // the root, or returns the window itself when its parent is None, as for the root. It
        // returns None when any query fails.
        while (true) {
            Window rootReturn = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) {
                return None;
            }
            XFreePtr<Window> guard(children);
            if (parent == root || parent == None) {
                return window;
            }
            window = parent;
        }
    }

    bool isHidden(Window window) const {
        // A window counts as hidden when its _NET_WM_STATE list contains _NET_WM_STATE_HIDDEN.
        return hasAtom(readLongs(window, atoms.wmState, XA_ATOM), atoms.stateHidden);
    }

    // Grabs width x height pixels at (x, y) of a drawable whose pixels are laid out by the
    // given visual and depth.
    std::optional<WindowImage> grab(Drawable drawable, Visual* visual, int depth, Rect area,
                                    std::shared_ptr<X11ShmSegment>& slot) {
        // An empty area, for instance a window wholly off screen after intersect, returns before
        // any request is sent.
        if (area.width <= 0 || area.height <= 0) {
            return std::nullopt;
        }
        if (shm) {
            // XShmCreateImage is called with no data only to learn bytes_per_line for this visual
            // and depth; the probe segment is never attached, and obdata is replaced below.
            XShmSegmentInfo probe{};
            std::unique_ptr<XImage, BorrowedXImageDeleter> image(XShmCreateImage(
                display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &probe,
                static_cast<unsigned>(area.width), static_cast<unsigned>(area.height)));
            if (!image) {
                return std::nullopt;
            }
            std::size_t needed = static_cast<std::size_t>(image->bytes_per_line) *
                                 static_cast<std::size_t>(area.height);
            // An image handed out earlier may still be read: only a segment that nobody else
            // holds is written again.
            if (!slot || slot.use_count() > 1 || slot->size() < needed) {
                // The old segment is not freed here if images still hold it; it goes away with the
                // last of them.
                slot = X11ShmSegment::create(connection, needed);
                if (!slot) {
                    return std::nullopt;
                }
            }
            image->data = reinterpret_cast<char*>(slot->data());
            // obdata tells XShmGetImage which attached segment the server should write into.
            image->obdata = reinterpret_cast<char*>(slot->info());
            if (!XShmGetImage(display, drawable, image.get(), area.x, area.y, AllPlanes)) {
                return std::nullopt;
            }
            // A converted image has its own buffer, so the segment is free to be written again at
            // the next grab.
            if (!isBgrx(image.get(), visual)) {
                return convertImage(image.get(), visual, area.width, area.height);
            }
            // The fourth byte stays as X left it: no reader takes it for alpha.
            auto stride = static_cast<std::size_t>(image->bytes_per_line);
            // This image points straight into the segment and keeps it alive through owner; its
            // stride is the server's bytes_per_line, which may exceed width*4.
            WindowImage result;
            result.width = area.width;
            result.height = area.height;
            result.stride = stride;
            result.data = slot->data();
            result.owner = slot;
            return result;
        }
        // Without shared memory the pixels come back in the reply and Xlib owns the buffer, which
        // XImageDeleter frees.
        std::unique_ptr<XImage, XImageDeleter> image(
            XGetImage(display, drawable, area.x, area.y, static_cast<unsigned>(area.width),
                      static_cast<unsigned>(area.height), AllPlanes, ZPixmap));
        if (!image) {
            return std::nullopt;
        }
        if (!isBgrx(image.get(), visual)) {
            return convertImage(image.get(), visual, area.width, area.height);
        }
        // Rows are copied to width*4 bytes each, which drops any padding in bytes_per_line.
        auto rowBytes = static_cast<std::size_t>(area.width) * 4;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(rowBytes * area.height);
        for (int row = 0; row < area.height; ++row) {
            std::memcpy(bytes->data() + rowBytes * row,
                        image->data + static_cast<std::size_t>(image->bytes_per_line) * row,
                        rowBytes);
        }
        return WindowImage::fromBytes(area.width, area.height, std::move(bytes));
    }

    void redirect(Window frame) {
        // Automatic redirection keeps the window shown on screen while the server also keeps an
        // off-screen copy of it.
        XCompositeRedirectWindow(display, frame, CompositeRedirectAutomatic);
    }
    void unredirect(Window frame) {
        XCompositeUnredirectWindow(display, frame, CompositeRedirectAutomatic);
    }
};

std::shared_ptr<X11WindowServer> X11WindowServer::create(const std::string& displayName,
                                                         bool allowSharedMemory) {
    auto connection = X11Connection::open(displayName);
    if (!connection) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->display = connection->display();
    state->root = DefaultRootWindow(state->display);
    state->connection = std::move(connection);
    Display* display = state->display;

    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    // Shared memory is used only when the caller allows it and the server answers the query.
    state->shm = allowSharedMemory && XShmQueryVersion(display, &major, &minor, &pixmaps) != 0;
    int eventBase = 0;
    int errorBase = 0;
    // XCompositeQueryVersion takes the version the client supports and overwrites it with the
    // server's, so major and minor must be reset before the call.
    major = 0;
    minor = 4;
    // Naming the window's pixmap needs Composite 0.2.
    state->composite = XCompositeQueryExtension(display, &eventBase, &errorBase) &&
                       XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
    // The same in/out convention holds for XResQueryVersion: 1.2 is requested and the reply is
    // then checked.
    major = 1;
    minor = 2;
    // Client ids with process ids need X-Resource 1.2.
    bool xres = XResQueryExtension(display, &eventBase, &errorBase) &&
                XResQueryVersion(display, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 2));

    state->atoms.wmState = XInternAtom(display, "_NET_WM_STATE", False);
    state->atoms.stateHidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    // When the window list cannot be built, no server is returned at all.
    state->windowList = X11WindowList::create(display, xres);
    if (!state->windowList) {
        return nullptr;
    }
    return std::shared_ptr<X11WindowServer>(new X11WindowServer(std::move(state)));
}

X11WindowServer::X11WindowServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Undoes every frame still redirected whatever its count. The trap absorbs errors from frames that
// have gone since.
X11WindowServer::~X11WindowServer() {
    auto lock = state_->connection->lock();
    X11ErrorTrap trap(state_->display);
    for (const auto& [number, entry] : state_->redirected) {
        state_->unredirect(entry.frame);
    }
    state_->redirected.clear();
    state_->screenSegment.reset();
    state_->windowSegment.reset();
}

bool X11WindowServer::usesSharedMemory() const {
    return state_->shm;
}

// Both list methods only add the lock around X11WindowList, whose calls need it held.
std::vector<WindowInfo> X11WindowServer::windowList(WindowListOptions options) {
    auto lock = state_->connection->lock();
    return state_->windowList->read(options);
}

std::optional<WindowBounds> X11WindowServer::windowBounds(std::uint32_t window,
                                                          WindowListOptions options) {
    auto lock = state_->connection->lock();
    return state_->windowList->bounds(window, options);
}

// Without Composite nothing is recorded, so the matching endWindowCapture finds no entry and does
// nothing. Example: begin twice, then end once, leaves count 1 and the frame still redirected.
void X11WindowServer::beginWindowCapture(std::uint32_t window) {
    auto& s = *state_;
    if (!s.composite) {
        return;
    }
    auto lock = s.connection->lock();
    auto found = s.redirected.find(window);
    if (found != s.redirected.end()) {
        ++found->second.count;
        return;
    }
    X11ErrorTrap trap(s.display);
    Window frame = s.topLevelOf(window);
    // A window that has vanished gives None or a trapped error, and nothing is redirected.
    if (frame == None || !trap.ok()) {
        return;
    }
    s.redirect(frame);
    if (trap.ok()) {
        // The entry is stored only if the redirect raised no error, so the destructor never
        // unredirects a frame that failed.
        s.redirected[window] = {frame, 1};
    }
}

void X11WindowServer::endWindowCapture(std::uint32_t window) {
    auto& s = *state_;
    auto lock = s.connection->lock();
    auto found = s.redirected.find(window);
    // An end without a begin is ignored; only the end that brings the count to zero releases the
    // frame.
    if (found == s.redirected.end() || --found->second.count > 0) {
        return;
    }
    X11ErrorTrap trap(s.display);
    // The frame may have gone with its window; the error is expected then.
    s.unredirect(found->second.frame);
    s.redirected.erase(found);
}

std::optional<WindowBounds> X11WindowServer::embeddedWindowBounds(std::uint64_t window) {
    auto& s = *state_;
    auto lock = s.connection->lock();
    X11ErrorTrap trap(s.display);
    XWindowAttributes attributes;
    // Only a viewable window qualifies; an unmapped one has no meaningful position.
    if (!XGetWindowAttributes(s.display, static_cast<Window>(window), &attributes) || !trap.ok() ||
        attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(s.display, static_cast<Window>(window), &root, &parent, &children, &count) ||
        !trap.ok()) {
        return std::nullopt;
    }
    if (children) {
        XFree(children);
    }
    // Direct children of the root are rejected: only windows nested inside another window get
    // bounds here.
    if (parent == s.root) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Window child = None;
    // Translating the origin (0,0) to root coordinates gives the window's absolute position on
    // screen.
    if (!XTranslateCoordinates(s.display, static_cast<Window>(window), s.root, 0, 0, &x, &y,
                               &child) ||
        !trap.ok()) {
        return std::nullopt;
    }
    return WindowBounds{static_cast<double>(x), static_cast<double>(y),
                        static_cast<double>(attributes.width),
                        static_cast<double>(attributes.height)};
}

std::optional<WindowImage> X11WindowServer::windowImage(std::uint32_t window) {
    auto& s = *state_;
    auto lock = s.connection->lock();
    X11ErrorTrap trap(s.display);
    Window client = window;
    XWindowAttributes clientAttributes;
    if (!XGetWindowAttributes(s.display, client, &clientAttributes) || !trap.ok()) {
        return std::nullopt;
    }
    // Unmapped covers minimised windows and windows on another desktop.
    if (clientAttributes.map_state != IsViewable || s.isHidden(client)) {
        return std::nullopt;
    }
    Window frame = s.topLevelOf(client);
    XWindowAttributes frameAttributes;
    if (frame == None || !XGetWindowAttributes(s.display, frame, &frameAttributes) || !trap.ok()) {
        return std::nullopt;
    }

    if (!s.composite) {
        // Without Composite only what is on screen can be read: covered parts show the cover.
        int x = 0;
        int y = 0;
        Window child = None;
        // Errors from these two requests are caught by the trap check on the grab's result below.
        XTranslateCoordinates(s.display, client, s.root, 0, 0, &x, &y, &child);
        XWindowAttributes rootAttributes;
        XGetWindowAttributes(s.display, s.root, &rootAttributes);
        // Only the part of the window inside the root's bounds can be read, so the area is clipped
        // to the screen.
        Rect area = intersect({x, y, clientAttributes.width, clientAttributes.height},
                              {0, 0, rootAttributes.width, rootAttributes.height});
        auto image =
            s.grab(s.root, rootAttributes.visual, rootAttributes.depth, area, s.windowSegment);
        return trap.ok() ? image : std::nullopt;
    }

    // The client's place in the frame's pixmap, which includes the frame's border.
    int offsetX = 0;
    int offsetY = 0;
    Window child = None;
    XTranslateCoordinates(s.display, client, frame, 0, 0, &offsetX, &offsetY, &child);
    int border = frameAttributes.border_width;
    // Example: client at (0,24) inside an 800x624 frame with border 1 gives area (1,25,800,600),
    // clipped to (0,0,802,626).
    Rect area = intersect(
        {offsetX + border, offsetY + border, clientAttributes.width, clientAttributes.height},
        {0, 0, frameAttributes.width + 2 * border, frameAttributes.height + 2 * border});

    // A window manager may have reparented the window since its capture began: follow it.
    auto found = s.redirected.find(window);
    bool temporary = found == s.redirected.end();
    // The recorded frame is moved to the current top-level window, keeping the count intact.
    if (!temporary && found->second.frame != frame) {
        s.unredirect(found->second.frame);
        trap.ok();
        s.redirect(frame);
        found->second.frame = frame;
    }
    if (temporary) {
        // A capture that has not begun: the pixels of covered parts are whatever was on screen
        // there until the window repaints them.
        s.redirect(frame);
    }
    // The pixmap is named anew for every grab: it is replaced whenever the frame is resized.
    Pixmap pixmap = XCompositeNameWindowPixmap(s.display, frame);
    std::optional<WindowImage> image;
    if (trap.ok()) {
        image =
            s.grab(pixmap, frameAttributes.visual, frameAttributes.depth, area, s.windowSegment);
    }
    XFreePixmap(s.display, pixmap);
    if (temporary) {
        // A redirect made only for this grab is undone after the pixmap is freed, leaving no
        // redirection behind.
        s.unredirect(frame);
    }
    if (!trap.ok()) {
        return std::nullopt;
    }
    return image;
}

std::optional<WindowImage> X11WindowServer::screenImage() {
    auto& s = *state_;
    auto lock = s.connection->lock();
    X11ErrorTrap trap(s.display);
    XWindowAttributes rootAttributes;
    // The whole root is grabbed at its current size into screenSegment, so a changed screen size
    // is picked up at each call.
    if (!XGetWindowAttributes(s.display, s.root, &rootAttributes)) {
        return std::nullopt;
    }
    auto image = s.grab(s.root, rootAttributes.visual, rootAttributes.depth,
                        {0, 0, rootAttributes.width, rootAttributes.height}, s.screenSegment);
    if (!trap.ok()) {
        return std::nullopt;
    }
    return image;
}

}  // namespace marv::platform::x11
