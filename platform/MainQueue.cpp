#include "platform/MainQueue.h"

#include <atomic>
#include <stdexcept>

namespace marv::platform {

namespace {
std::atomic<std::shared_ptr<MainQueue>>& slot() {
    // Never destroyed: threads of the media stack and the network may still use it while
    // the process exits.
    static auto* queue = new std::atomic<std::shared_ptr<MainQueue>>{};
    return *queue;
}
}  // namespace

MainQueue& MainQueue::main() {
    // The installed queue lives for the rest of the process or until a test replaces it; callers
    // use the reference for the duration of one call only.
    auto queue = slot().load();
    if (!queue) {
        throw std::logic_error("no main queue installed");
    }
    return *queue;
}

std::shared_ptr<MainQueue> MainQueue::mainPtr() {
    auto queue = slot().load();
    if (!queue) {
        throw std::logic_error("no main queue installed");
    }
    return queue;
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
    slot().store(std::move(queue));
}

}  // namespace marv::platform
