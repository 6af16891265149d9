#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace marv::platform {

// The process-wide implementation of one platform interface, installed by the program entry (or
// replaced by a test fixture) and read from any thread.
template <class Interface>
class Installed {
public:
    // Throws std::logic_error naming `what` when none has been installed.
    static std::shared_ptr<Interface> get(const char* what) {
        auto current = slot().load();
        if (!current) {
            throw std::logic_error(std::string("no ") + what + " installed");
        }
        return current;
    }

    static void install(std::shared_ptr<Interface> implementation) {
        slot().store(std::move(implementation));
    }

private:
    static std::atomic<std::shared_ptr<Interface>>& slot() {
        // Never destroyed: other threads may still read it while the process exits.
        static auto* held = new std::atomic<std::shared_ptr<Interface>>{};
        return *held;
    }
};

}  // namespace marv::platform
