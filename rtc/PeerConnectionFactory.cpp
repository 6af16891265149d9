#include "rtc/PeerConnectionFactory.h"

#include <mutex>
#include <stdexcept>

namespace marv::rtc {

namespace {

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<PeerConnectionFactory>& installedFactory() {
    static std::shared_ptr<PeerConnectionFactory> factory;
    return factory;
}

}  // namespace

std::shared_ptr<PeerConnectionFactory> PeerConnectionFactory::get() {
    std::lock_guard lock(factoryMutex());
    if (!installedFactory()) {
        throw std::logic_error("no peer connection factory installed");
    }
    return installedFactory();
}

void PeerConnectionFactory::install(std::shared_ptr<PeerConnectionFactory> factory) {
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}

}  // namespace marv::rtc
