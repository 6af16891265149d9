#include "platform/x11/X11ErrorTrap.h"

#include <map>
#include <mutex>

namespace marv::platform::x11 {

namespace {

using Handler = int (*)(Display*, XErrorEvent*);

struct TrapRegistry {
    std::mutex mutex;
    struct Slot {
        int depth = 0;
        // The first error code seen since the last check.
        int code = 0;
    };
    // Displays with a live trap.
    std::map<Display*, Slot> errors;
    Handler previous = nullptr;
};

TrapRegistry& registry() {
    static TrapRegistry instance;
    return instance;
}

int trapHandler(Display* display, XErrorEvent* event) {
    Handler previous = nullptr;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.errors.find(display);
        if (it != reg.errors.end()) {
            if (it->second.code == 0) {
                it->second.code = event->error_code;
            }
            return 0;
        }
        previous = reg.previous;
    }
    return previous ? previous(display, event) : 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    // Requests sent before the trap must not have their errors counted here.
    XSync(display_, False);
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Someone else (a toolkit) may have replaced the handler since the last trap: put ours back
    // and chain to theirs.
    Handler old = XSetErrorHandler(trapHandler);
    if (old != trapHandler) {
        reg.previous = old;
    }
    ++reg.errors[display_].depth;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (--reg.errors[display_].depth == 0) {
        reg.errors.erase(display_);
    }
}

bool X11ErrorTrap::ok() {
    XSync(display_, False);
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto& code = reg.errors[display_].code;
    bool clean = code == 0;
    code = 0;
    return clean;
}

}  // namespace marv::platform::x11
