/*
 * Gives windowBounds() a default that scans the full window list, and passes get() and install()
 * to the shared Installed slot.
 */
#include "platform/WindowServer.h"

#include "platform/Installed.h"

namespace marv::platform {

std::optional<WindowBounds> WindowServer::windowBounds(std::uint32_t window,
                                                       WindowListOptions options) {
    for (const auto& info : windowList(options)) {
        // The scan stops at the first matching number. A window that the options leave out gives
        // none.
        if (info.number == window) {
            return info.bounds;
        }
    }
    return std::nullopt;
}

std::shared_ptr<WindowServer> WindowServer::get() {
    return Installed<WindowServer>::get("window server");
}

void WindowServer::install(std::shared_ptr<WindowServer> server) {
    Installed<WindowServer>::install(std::move(server));
}

}  // namespace marv::platform
