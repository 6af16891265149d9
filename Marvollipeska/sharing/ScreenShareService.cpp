#include "sharing/ScreenShareService.h"

#include <mutex>

#include "sharing/BrindovaManualScreenShareService.h"
#include "sharing/BrindovaScreenShareService.h"

namespace marv::sharing {

std::atomic<int> ScreenShareService::mode{5};

namespace {

std::mutex factoryMutex;
std::shared_ptr<pubsub::ClientFactory> installedFactory;

}  // namespace

void ScreenShareService::installClientFactory(std::shared_ptr<pubsub::ClientFactory> factory) {
    std::lock_guard lock(factoryMutex);
    installedFactory = std::move(factory);
}

std::shared_ptr<pubsub::ClientFactory> ScreenShareService::clientFactory() {
    std::lock_guard lock(factoryMutex);
    return installedFactory;
}

std::shared_ptr<IScreenShareService> ScreenShareService::create(int mode) {
    if (mode == kManualMode) {
        return std::make_shared<BrindovaManualScreenShareService>();
    }
    return std::make_shared<BrindovaScreenShareService>(clientFactory());
}

std::shared_ptr<IScreenShareService> ScreenShareService::shared() {
    // Never released: the instance lives to the end of the process, so no destruction order
    // between it and other process-wide values (the log facility, the settings) has to be kept.
    static std::once_flag once;
    static std::shared_ptr<IScreenShareService>* instance = nullptr;
    std::call_once(
        once, [] { instance = new std::shared_ptr<IScreenShareService>(create(mode.load())); });
    return *instance;
}

}  // namespace marv::sharing
