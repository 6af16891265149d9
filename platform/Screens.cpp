#include "platform/Screens.h"

#include <atomic>
#include <stdexcept>
#include <utility>

namespace marv::platform {

namespace {
std::atomic<std::shared_ptr<Screens>>& slot() {
    // Never destroyed, like the other installed platform services.
    static auto* screens = new std::atomic<std::shared_ptr<Screens>>{};
    return *screens;
}
}  // namespace

std::shared_ptr<Screens> Screens::get() {
    auto screens = slot().load();
    if (!screens) {
        throw std::logic_error("no screens installed");
    }
    return screens;
}

void Screens::install(std::shared_ptr<Screens> screens) {
    slot().store(std::move(screens));
}

}  // namespace marv::platform
