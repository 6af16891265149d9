#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

#include "rtc/MediaTexts.h"

namespace marv::rtc {

// The state steps that LocalMedia and RemoteMedia share. State is the media's own enum; it has
// New, Initialized and Destroyed, and may have more between them.
struct MediaLifecycle {
    // Runs `hooks` once, without `mutex` held (the factory hooks may take their own locks or call
    // back into the media), then marks the media Initialized unless it was destroyed meanwhile.
    // Throws std::logic_error when the media is initialised already or destroyed; whatever
    // `hooks` throws leaves the state New.
    template <typename State, typename Hooks>
    static void initializeOnce(std::mutex& mutex, State& state, Hooks&& hooks) {
        {
            std::lock_guard lock(mutex);
            if (state == State::Destroyed) {
                throw std::logic_error(std::string(MediaTexts::kMediaDestroyed));
            }
            if (state != State::New) {
                throw std::logic_error(std::string(MediaTexts::kMediaAlreadyInitialized));
            }
        }
        hooks();
        std::lock_guard lock(mutex);
        if (state == State::New) {
            state = State::Initialized;
        }
    }

    // Marks the media Destroyed; false when it was already (the caller then has nothing to
    // release). The caller holds the media's mutex.
    template <typename State>
    static bool markDestroyed(State& state) {
        if (state == State::Destroyed) {
            return false;
        }
        state = State::Destroyed;
        return true;
    }
};

}  // namespace marv::rtc
