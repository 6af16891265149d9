#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace marv::platform {

// One posted notification. `object` identifies the sender (compared by address only; never
// dereferenced by the center).
struct Notification {
    std::string name;
    const void* object = nullptr;
    std::any userInfo;
};

// Delivers notifications synchronously: post() returns after every matching observer has run,
// on the posting thread. Registration and posting are safe from any thread.
class NotificationCenter {
public:
    // Runs on: the thread that posts the notification.
    using Handler = std::function<void(const Notification&)>;

    // Registers `handler` for notifications named `name` (empty: every name) from `sender`
    // (null: any sender). `observer` is the identity removeObserver() goes by; an observer may
    // hold several registrations.
    void addObserver(const void* observer, std::string name, const void* sender, Handler handler);

    // Removes every registration of `observer`. A delivery already running on another thread
    // may still complete.
    void removeObserver(const void* observer);
    // Removes the registrations of `observer` for `name` (and `sender`, when not null).
    void removeObserver(const void* observer, const std::string& name,
                        const void* sender = nullptr);

    // Runs every matching handler, in registration order, before returning. Handlers may add or
    // remove observers and post further notifications.
    void post(const Notification& notification);
    void post(std::string name, const void* object, std::any userInfo = {});

    // The process-wide center, made on first use unless one was installed.
    static std::shared_ptr<NotificationCenter> defaultCenter();
    // Replaces the process-wide center (null installs a fresh one).
    static void install(std::shared_ptr<NotificationCenter> center);

private:
    struct Registration {
        const void* observer;
        std::string name;
        const void* sender;
        std::shared_ptr<const Handler> handler;
    };

    std::mutex mutex_;
    std::vector<Registration> registrations_;
};

}  // namespace marv::platform
