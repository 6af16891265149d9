/*
 * Keeps a mutex-guarded list of registrations, each holding an observer identity, a name filter, a
 * sender filter and a shared handler, and delivers each posted notification synchronously on the
 * posting thread. post() copies the matching handlers under the lock and calls them after
 * releasing it, so a handler removed meanwhile may still run once from that copy. The process-wide
 * center sits in a heap-held atomic slot that starts with a fresh center and is swapped by
 * install().
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace marv::platform {

namespace {
// Built on the first call, so defaultCenter() has a center even when install() was never called.
std::atomic<std::shared_ptr<NotificationCenter>>& slot() {
    // Never destroyed: threads of the media stack and the network may still use it while
    // the process exits.
    static auto* center = new std::atomic<std::shared_ptr<NotificationCenter>>{
        std::make_shared<NotificationCenter>()};
    return *center;
}
}  // namespace

void NotificationCenter::addObserver(const void* observer, std::string name, const void* sender,
                                     Handler handler) {
    std::lock_guard lock(mutex_);
    registrations_.push_back(Registration{observer, std::move(name), sender,
                                          std::make_shared<const Handler>(std::move(handler))});
}

void NotificationCenter::removeObserver(const void* observer) {
    std::lock_guard lock(mutex_);
    // An observer with no registrations leaves the list unchanged.
    std::erase_if(registrations_, [&](const Registration& r) { return r.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name,
                                        const void* sender) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [&](const Registration& r) {
        // A null sender removes the observer's registrations under that name for every sender.
        return r.observer == observer && r.name == name && (!sender || r.sender == sender);
    });
}

void NotificationCenter::post(const Notification& notification) {
    // Handlers are copied under the lock and run outside it, so that a handler may register,
    // remove or post without deadlocking.
    std::vector<std::shared_ptr<const Handler>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const Registration& r : registrations_) {
            // Example: a registration ("", null) receives every notification, while ("ready", s)
            // receives only "ready" posted with object s.
            if ((r.name.empty() || r.name == notification.name) &&
                (!r.sender || r.sender == notification.object)) {
                matching.push_back(r.handler);
            }
        }
    }
    for (const auto& handler : matching) {
        // An empty std::function is skipped instead of throwing std::bad_function_call.
        if (*handler) {
            (*handler)(notification);
        }
    }
}

void NotificationCenter::post(std::string name, const void* object, std::any userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
    return slot().load();
}

void NotificationCenter::install(std::shared_ptr<NotificationCenter> center) {
    // Null is replaced by a fresh center, which keeps defaultCenter() from ever returning null.
    slot().store(center ? std::move(center) : std::make_shared<NotificationCenter>());
}

}  // namespace marv::platform
