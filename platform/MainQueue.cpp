#include "platform/MainQueue.h"

#include "platform/Installed.h"

namespace marv::platform {

MainQueue& MainQueue::main() {
    // The installed queue lives for the rest of the process or until a test replaces it; callers
    // use the reference for the duration of one call only.
    return *Installed<MainQueue>::get("main queue");
}

std::shared_ptr<MainQueue> MainQueue::mainPtr() {
    return Installed<MainQueue>::get("main queue");
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
    Installed<MainQueue>::install(std::move(queue));
}

}  // namespace marv::platform
