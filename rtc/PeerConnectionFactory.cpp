/*
 * Keeps one process-wide factory behind a mutex; install replaces it, and get returns a shared
 * copy or throws when none is set, including after a null was installed.
 */
#include "rtc/PeerConnectionFactory.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "rtc/ConnectionTexts.h"

namespace marv::rtc {

namespace {

std::mutex& factoryMutex() {
    // Never destroyed, like the factory itself: connections may be made until the process ends.
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Heap-allocated and never freed, like the mutex, so it outlives static destruction.
std::shared_ptr<PeerConnectionFactory>& installedFactory() {
    static auto* factory = new std::shared_ptr<PeerConnectionFactory>;
    return *factory;
}

}  // namespace

std::shared_ptr<PeerConnectionFactory> PeerConnectionFactory::get() {
    std::lock_guard lock(factoryMutex());
    if (!installedFactory()) {
        throw std::logic_error(std::string(ConnectionTexts::kNoFactoryInstalled));
    }
    // Returned as a copy under the lock, so a later install cannot destroy a factory the caller
    // still holds.
    return installedFactory();
}

void PeerConnectionFactory::install(std::shared_ptr<PeerConnectionFactory> factory) {
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}

}  // namespace marv::rtc
