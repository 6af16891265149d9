#include "platform/WindowServer.h"

#include <atomic>
#include <stdexcept>

namespace marv::platform {

namespace {
std::atomic<std::shared_ptr<WindowServer>>& slot() {
    // Never destroyed: threads of the media stack and the network may still use it while
    // the process exits.
    static auto* server = new std::atomic<std::shared_ptr<WindowServer>>{};
    return *server;
}
}  // namespace

std::optional<WindowBounds> WindowServer::windowBounds(std::uint32_t window,
                                                       WindowListOptions options) {
    for (const auto& info : windowList(options)) {
        if (info.number == window) {
            return info.bounds;
        }
    }
    return std::nullopt;
}

std::shared_ptr<WindowServer> WindowServer::get() {
    auto server = slot().load();
    if (!server) {
        throw std::logic_error("no window server installed");
    }
    return server;
}

void WindowServer::install(std::shared_ptr<WindowServer> server) {
    slot().store(std::move(server));
}

}  // namespace marv::platform
