#include "platform/WindowServer.h"

#include "platform/Installed.h"

namespace marv::platform {

std::shared_ptr<WindowServer> WindowServer::get() {
    return Installed<WindowServer>::get("window server");
}

void WindowServer::install(std::shared_ptr<WindowServer> server) {
    Installed<WindowServer>::install(std::move(server));
}

}  // namespace marv::platform
