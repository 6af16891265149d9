#include "backend/AuthService.h"

#include <atomic>

namespace marv::backend {

namespace {
// Written on the main thread and on the web-call result thread, read there and on the
// signalling clients' threads: an atomic shared reference gives every reader a whole record.
std::atomic<std::shared_ptr<AuthPayload>>& slot() {
    // Never destroyed: threads of the media stack and the network may still use it while
    // the process exits.
    static auto* payload = new std::atomic<std::shared_ptr<AuthPayload>>{};
    return *payload;
}
}  // namespace

std::shared_ptr<AuthPayload> AuthService::currentPayload() {
    return slot().load();
}

void AuthService::setCurrentPayload(std::shared_ptr<AuthPayload> payload) {
    slot().store(std::move(payload));
}

}  // namespace marv::backend
