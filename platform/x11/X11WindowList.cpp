#include "platform/x11/X11WindowList.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <span>
#include <string>

namespace marv::platform::x11 {

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
// XCB replies and errors are malloc'd blocks owned by the caller.
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// Waits for the reply of one request; null when the request failed (the window went away between
// the list and the request, an ordinary race with other clients) or the connection broke. The
// error comes back here rather than through Xlib's handler, which would end the process.
template <class Reply, class Cookie>
XcbPtr<Reply> replyOf(xcb_connection_t* connection,
                      Reply* (*fetch)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                      Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<Reply> reply(fetch(connection, cookie, &error));
    std::free(error);
    return error ? nullptr : std::move(reply);
}

XcbPtr<xcb_get_property_reply_t> propertyReply(xcb_connection_t* connection,
                                               xcb_get_property_cookie_t cookie) {
    return replyOf(connection, xcb_get_property_reply, cookie);
}

// Format-32 properties arrive from XCB as 32-bit words (Xlib widens them to longs).
std::span<const std::uint32_t> words(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    if (!reply || reply->type != type || reply->format != 32) {
        return {};
    }
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4};
}

bool hasAtom(std::span<const std::uint32_t> list, xcb_atom_t atom) {
    return std::find(list.begin(), list.end(), atom) != list.end();
}

std::optional<std::string> readProcessName(std::int64_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) {
        return std::nullopt;
    }
    return name;
}

std::string latin1ToUtf8(const unsigned char* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Property reads are capped at 256 KiB (in 32-bit units), as for any sane title or list.
constexpr std::uint32_t kPropertyLength = 65536;

enum AtomIndex {
    kSupportingWmCheck,
    kClientListStacking,
    kClientList,
    kNetWmName,
    kUtf8String,
    kWmPid,
    kWmState,
    kStateHidden,
    kStateAbove,
    kStateBelow,
    kWindowType,
    kTypeDesktop,
    kTypeDock,
    kTypeNotification,
    kTypeMenu,
    kTypeDropdownMenu,
    kTypePopupMenu,
    kTypeTooltip,
    kTypeCombo,
    kAtomCount
};

constexpr const char* kAtomNames[kAtomCount] = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_COMBO",
};

// The window manager's client windows, bottom to top: its stacking list, or its plain list where
// it keeps none. A view into the replies.
std::span<const std::uint32_t> managedClients(const xcb_get_property_reply_t* stacking,
                                              const xcb_get_property_reply_t* clientList) {
    auto clients = words(stacking, XCB_ATOM_WINDOW);
    return clients.empty() ? words(clientList, XCB_ATOM_WINDOW) : clients;
}

// The requests that decide whether the list holds a window and where it lies.
struct Placement {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t states;
    xcb_get_property_cookie_t types;
};

// The requests about one window, in flight together.
struct Pending {
    Placement placement;
    xcb_get_property_cookie_t netName;
    xcb_get_property_cookie_t name;
    xcb_get_property_cookie_t pid;
};

}  // namespace

struct X11WindowList::State {
    Display* display = nullptr;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    // The bits of an X id that name the client that made it; the rest is the client's own count.
    std::uint32_t clientBits = 0;
    bool clientIds = false;
    xcb_atom_t atoms[kAtomCount] = {};
    // The window manager's check window that last pointed to itself: the lookup of one window
    // asks it to confirm again in the same round trip, before the root has named it.
    xcb_window_t checkWindow = XCB_NONE;

    xcb_get_property_cookie_t getProperty(xcb_window_t window, AtomIndex property,
                                          xcb_atom_t type) const {
        return xcb_get_property(connection, 0, window, atoms[property], type, 0, kPropertyLength);
    }

    Placement requestPlacement(xcb_window_t window) const {
        return {
            window,
            xcb_get_window_attributes(connection, window),
            xcb_get_geometry(connection, window),
            xcb_translate_coordinates(connection, window, root, 0, 0),
            getProperty(window, kWmState, XCB_ATOM_ATOM),
            getProperty(window, kWindowType, XCB_ATOM_ATOM),
        };
    }

    std::vector<Pending> request(std::span<const std::uint32_t> windows) const {
        std::vector<Pending> pending;
        pending.reserve(windows.size());
        for (xcb_window_t window : windows) {
            pending.push_back({
                requestPlacement(window),
                getProperty(window, kNetWmName, atoms[kUtf8String]),
                xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY,
                                 0, kPropertyLength),
                getProperty(window, kWmPid, XCB_ATOM_CARDINAL),
            });
        }
        return pending;
    }

    void discard(const std::vector<Pending>& pending) const {
        for (const auto& each : pending) {
            const Placement& placement = each.placement;
            for (unsigned int sequence :
                 {placement.attributes.sequence, placement.geometry.sequence,
                  placement.position.sequence, placement.states.sequence, placement.types.sequence,
                  each.netName.sequence, each.name.sequence, each.pid.sequence}) {
                xcb_discard_reply(connection, sequence);
            }
        }
    }

    // One request for the process ids of the clients that made the windows (one spec per
    // client): the server answers for the client an id belongs to, whether or not the window
    // still exists.
    std::optional<xcb_res_query_client_ids_cookie_t> requestClientPids(
        std::span<const std::uint32_t> windows) const {
        if (!clientIds || windows.empty()) {
            return std::nullopt;
        }
        std::vector<xcb_res_client_id_spec_t> specs;
        for (xcb_window_t window : windows) {
            bool known = std::any_of(specs.begin(), specs.end(), [&](const auto& spec) {
                return (spec.client & clientBits) == (window & clientBits);
            });
            if (!known) {
                specs.push_back({window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
            }
        }
        return xcb_res_query_client_ids(connection, static_cast<std::uint32_t>(specs.size()),
                                        specs.data());
    }

    // Process ids by client bits.
    std::map<std::uint32_t, std::int64_t> clientPids(
        std::optional<xcb_res_query_client_ids_cookie_t> cookie) const {
        std::map<std::uint32_t, std::int64_t> pids;
        if (!cookie) {
            return pids;
        }
        auto reply = replyOf(connection, xcb_res_query_client_ids_reply, *cookie);
        if (!reply) {
            return pids;
        }
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                xcb_res_client_id_value_value_length(it.data) >= 1) {
                auto pid = *xcb_res_client_id_value_value(it.data);
                if (pid > 0) {
                    pids[it.data->spec.client & clientBits] = pid;
                }
            }
        }
        return pids;
    }

    std::optional<std::string> title(const xcb_get_property_reply_t* netName,
                                     const xcb_get_property_reply_t* name) const {
        if (netName && netName->type == atoms[kUtf8String] && netName->format == 8) {
            return std::string(static_cast<const char*>(xcb_get_property_value(netName)),
                               static_cast<std::size_t>(xcb_get_property_value_length(netName)));
        }
        if (!name || name->type == XCB_NONE) {
            return std::nullopt;
        }
        auto* value = static_cast<unsigned char*>(xcb_get_property_value(name));
        auto length = static_cast<std::size_t>(xcb_get_property_value_length(name));
        if (name->type == XCB_ATOM_STRING) {
            return latin1ToUtf8(value, length);
        }
        if (name->type == atoms[kUtf8String]) {
            return std::string(reinterpret_cast<const char*>(value), length);
        }
        // Compound text and other encodings: Xlib converts them locally, without a request.
        XTextProperty text{value, name->type, name->format,
                           name->format ? length * 8 / name->format : 0};
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(display, &text, &list, &count) < Success || !list) {
            return std::string();
        }
        std::string converted = count > 0 && list[0] ? list[0] : "";
        XFreeStringList(list);
        return converted;
    }

    int layerOf(std::span<const std::uint32_t> types, std::span<const std::uint32_t> states) const {
        if (hasAtom(types, atoms[kTypeDesktop])) {
            return kDesktopWindowLayer;
        }
        if (hasAtom(types, atoms[kTypeDock])) {
            return kDockWindowLayer;
        }
        if (hasAtom(types, atoms[kTypeNotification])) {
            return kStatusWindowLayer;
        }
        for (AtomIndex menu :
             {kTypeMenu, kTypeDropdownMenu, kTypePopupMenu, kTypeTooltip, kTypeCombo}) {
            if (hasAtom(types, atoms[menu])) {
                return kPopUpMenuWindowLayer;
            }
        }
        if (hasAtom(states, atoms[kStateAbove])) {
            return kFloatingWindowLayer;
        }
        if (hasAtom(states, atoms[kStateBelow])) {
            return kBelowWindowLayer;
        }
        return kNormalWindowLayer;
    }

    // Takes the placement replies of one window: its entry without title and owner, or none
    // where the list leaves the window out. Without a window manager only the root's viewable,
    // ordinary children are client windows (`unmanaged`).
    std::optional<WindowInfo> place(const Placement& placement, WindowListOptions options,
                                    bool unmanaged) const {
        auto attributes =
            replyOf(connection, xcb_get_window_attributes_reply, placement.attributes);
        auto geometry = replyOf(connection, xcb_get_geometry_reply, placement.geometry);
        auto position = replyOf(connection, xcb_translate_coordinates_reply, placement.position);
        auto states = propertyReply(connection, placement.states);
        auto types = propertyReply(connection, placement.types);
        // A window that vanished meanwhile fails its requests: it is left out.
        if (!attributes || !geometry || !position || !states || !types) {
            return std::nullopt;
        }
        if (unmanaged &&
            (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect ||
             attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)) {
            return std::nullopt;
        }
        auto stateList = words(states.get(), XCB_ATOM_ATOM);
        auto typeList = words(types.get(), XCB_ATOM_ATOM);
        WindowInfo info;
        info.number = placement.window;
        info.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                        !hasAtom(stateList, atoms[kStateHidden]);
        if (options.onScreenOnly && !info.onScreen) {
            return std::nullopt;
        }
        if (options.excludeDesktopElements && hasAtom(typeList, atoms[kTypeDesktop])) {
            return std::nullopt;
        }
        info.layer = layerOf(typeList, stateList);
        info.bounds = {static_cast<double>(position->dst_x), static_cast<double>(position->dst_y),
                       static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
        return info;
    }

    // Collects the replies of one batch, front to back. Every reply is taken, also of windows
    // left out, so that none stays queued on the connection.
    std::vector<WindowInfo> collect(const std::vector<Pending>& pending,
                                    const std::map<std::uint32_t, std::int64_t>& clientPids,
                                    WindowListOptions options, bool unmanaged) const {
        std::vector<WindowInfo> list;
        std::map<std::int64_t, std::optional<std::string>> processNames;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            auto placed = place(it->placement, options, unmanaged);
            auto netName = propertyReply(connection, it->netName);
            auto name = propertyReply(connection, it->name);
            auto pid = propertyReply(connection, it->pid);
            if (!placed || !netName || !name || !pid) {
                continue;
            }
            WindowInfo info = std::move(*placed);
            info.title = title(netName.get(), name.get());
            auto pidWords = words(pid.get(), XCB_ATOM_CARDINAL);
            if (!pidWords.empty() && pidWords[0] != 0) {
                info.ownerPid = pidWords[0];
            } else if (auto found = clientPids.find(info.number & clientBits);
                       found != clientPids.end()) {
                info.ownerPid = found->second;
            }
            if (info.ownerPid) {
                // Windows of one process read its name once per list.
                auto [entry, added] = processNames.try_emplace(*info.ownerPid);
                if (added) {
                    entry->second = readProcessName(*info.ownerPid);
                }
                info.ownerName = entry->second;
            }
            list.push_back(std::move(info));
        }
        return list;
    }

    std::vector<WindowInfo> readUnmanaged(WindowListOptions options) const {
        auto tree = replyOf(connection, xcb_query_tree_reply, xcb_query_tree(connection, root));
        if (!tree) {
            return {};
        }
        std::span<const std::uint32_t> children(
            xcb_query_tree_children(tree.get()),
            static_cast<std::size_t>(xcb_query_tree_children_length(tree.get())));
        auto pending = request(children);
        auto pids = clientPids(requestClientPids(children));
        return collect(pending, pids, options, true);
    }
};

std::unique_ptr<X11WindowList> X11WindowList::create(Display* display, bool clientIds) {
    auto state = std::make_unique<State>();
    state->display = display;
    state->connection = XGetXCBConnection(display);
    state->root = static_cast<xcb_window_t>(DefaultRootWindow(display));
    state->clientBits = ~xcb_get_setup(state->connection)->resource_id_mask;
    Atom atoms[kAtomCount] = {};
    if (!XInternAtoms(display, const_cast<char**>(kAtomNames), kAtomCount, False, atoms)) {
        return nullptr;
    }
    std::copy(std::begin(atoms), std::end(atoms), state->atoms);
    // XCB keeps its own record of the server's extensions: asked once here rather than inside
    // the first list.
    state->clientIds = clientIds && xcb_get_extension_data(state->connection, &xcb_res_id) &&
                       xcb_get_extension_data(state->connection, &xcb_res_id)->present;
    return std::unique_ptr<X11WindowList>(new X11WindowList(std::move(state)));
}

X11WindowList::X11WindowList(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11WindowList::~X11WindowList() = default;

std::vector<WindowInfo> X11WindowList::read(WindowListOptions options) {
    auto& s = *state_;
    auto* connection = s.connection;
    // First round trip: the root's lists and the window manager's check window.
    auto checkCookie = s.getProperty(s.root, kSupportingWmCheck, XCB_ATOM_WINDOW);
    auto stackingCookie = s.getProperty(s.root, kClientListStacking, XCB_ATOM_WINDOW);
    auto clientListCookie = s.getProperty(s.root, kClientList, XCB_ATOM_WINDOW);
    auto check = propertyReply(connection, checkCookie);
    auto stackingReply = propertyReply(connection, stackingCookie);
    auto clientListReply = propertyReply(connection, clientListCookie);
    auto checkWindow = words(check.get(), XCB_ATOM_WINDOW);
    if (checkWindow.empty() || checkWindow[0] == XCB_NONE) {
        return s.readUnmanaged(options);
    }
    const auto clients = managedClients(stackingReply.get(), clientListReply.get());

    // Second round trip: the property on the root may outlive a window manager that died, so the
    // check window must point to itself; the windows' requests go out with that check on the
    // assumption that it holds, as it almost always does.
    auto selfCookie = s.getProperty(checkWindow[0], kSupportingWmCheck, XCB_ATOM_WINDOW);
    auto pending = s.request(clients);
    auto pidsCookie = s.requestClientPids(clients);
    auto self = propertyReply(connection, selfCookie);
    auto selfWindow = words(self.get(), XCB_ATOM_WINDOW);
    if (selfWindow.empty() || selfWindow[0] != checkWindow[0]) {
        s.discard(pending);
        if (pidsCookie) {
            xcb_discard_reply(connection, pidsCookie->sequence);
        }
        return s.readUnmanaged(options);
    }
    s.checkWindow = checkWindow[0];
    auto pids = s.clientPids(pidsCookie);
    return s.collect(pending, pids, options, false);
}

std::optional<WindowBounds> X11WindowList::bounds(std::uint32_t window, WindowListOptions options) {
    auto& s = *state_;
    auto* connection = s.connection;
    // The checks of read() in one round trip: the root's lists, the window's parent and
    // placement, and the self-check of the check window seen last. Only a check window that
    // changed costs a second round trip. Its title and owner are never asked for: they decide
    // nothing about its place.
    auto checkCookie = s.getProperty(s.root, kSupportingWmCheck, XCB_ATOM_WINDOW);
    auto stackingCookie = s.getProperty(s.root, kClientListStacking, XCB_ATOM_WINDOW);
    auto clientListCookie = s.getProperty(s.root, kClientList, XCB_ATOM_WINDOW);
    const xcb_window_t guess = s.checkWindow;
    std::optional<xcb_get_property_cookie_t> guessCookie;
    if (guess != XCB_NONE) {
        guessCookie = s.getProperty(guess, kSupportingWmCheck, XCB_ATOM_WINDOW);
    }
    auto treeCookie = xcb_query_tree(connection, window);
    const Placement placement = s.requestPlacement(window);

    auto check = propertyReply(connection, checkCookie);
    auto stackingReply = propertyReply(connection, stackingCookie);
    auto clientListReply = propertyReply(connection, clientListCookie);
    XcbPtr<xcb_get_property_reply_t> self;
    if (guessCookie) {
        self = propertyReply(connection, *guessCookie);
    }
    auto tree = replyOf(connection, xcb_query_tree_reply, treeCookie);

    auto checkWindow = words(check.get(), XCB_ATOM_WINDOW);
    bool managed = false;
    if (!checkWindow.empty() && checkWindow[0] != XCB_NONE) {
        if (checkWindow[0] != guess) {
            self = propertyReply(
                connection, s.getProperty(checkWindow[0], kSupportingWmCheck, XCB_ATOM_WINDOW));
        }
        auto selfWindow = words(self.get(), XCB_ATOM_WINDOW);
        managed = !selfWindow.empty() && selfWindow[0] == checkWindow[0];
    }
    s.checkWindow = managed ? checkWindow[0] : XCB_NONE;

    bool listed = false;
    if (managed) {
        const auto clients = managedClients(stackingReply.get(), clientListReply.get());
        listed = std::find(clients.begin(), clients.end(), window) != clients.end();
    } else {
        listed = tree && tree->parent == s.root;
    }
    // Taken in every case, so that no reply stays queued on the connection.
    auto placed = s.place(placement, options, !managed);
    if (!listed || !placed) {
        return std::nullopt;
    }
    return placed->bounds;
}

}  // namespace marv::platform::x11
