#include "platform/DesktopServices.h"

#include "platform/Installed.h"

namespace marv::platform {

std::shared_ptr<DesktopServices> DesktopServices::get() {
    return Installed<DesktopServices>::get("desktop services");
}

void DesktopServices::install(std::shared_ptr<DesktopServices> services) {
    Installed<DesktopServices>::install(std::move(services));
}

}  // namespace marv::platform
