/*
 * Runs a video source's start/stop life cycle over the doStart() and doStop() hooks, and fans
 * raised frames out to registered handlers. The state, the pending start and stop promises and the
 * handler map are all guarded by mutex_. Hooks and handlers are called outside that lock. start()
 * and stop() settle what they can at once and otherwise wait behind an opposite operation in
 * flight. Failing that, they go through runHook(), which claims the transitional state and settles
 * it from the hook's promise. Only a New or Stopped source can be destroyed.
 */
#include "rtc/VideoSource.h"

#include <string>
#include <vector>

#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/MediaClock.h"
#include "rtc/MediaTexts.h"

namespace marv::rtc {

namespace {

std::exception_ptr makeError(std::string_view text) {
    return std::make_exception_ptr(Exception(std::string(text)));
}

}  // namespace

VideoSource::VideoSource(VideoFormat outputFormat) : outputFormat_(outputFormat) {}

VideoSource::~VideoSource() = default;

std::string VideoSource::label() const {
    return "VideoSource";
}

VideoSource::State VideoSource::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

PromisePtr VideoSource::start() {
    PromisePtr waitFor;
    {
        std::lock_guard lock(mutex_);
        switch (state_) {
            case State::Started:
                return Promise::resolved();
            case State::Starting:
                // A second start while one is in flight gets the same promise, so both callers
                // settle together.
                return pendingStart_;
            case State::Destroying:
            case State::Destroyed:
                return Promise::rejected(makeError(MediaTexts::kSourceDestroyed));
            case State::Stopping:
                waitFor = pendingStop_;
                break;
            case State::New:
            case State::Stopped:
                break;
        }
    }
    if (waitFor) {
        // A start during a stop runs once the stop has settled, whatever its outcome.
        auto outcome = Promise::create();
        // shared_from_this() needs the source to be owned by a shared_ptr. keep holds the source
        // alive until the retried start finishes.
        auto keep = shared_from_this();
        // Retries through start() rather than runHook(), so the state is judged again. A source
        // destroyed in the meantime gets a rejection.
        auto restart = [keep, outcome] {
            keep->start()->then([outcome](const Promise::Value& v) { outcome->resolve(v); },
                                [outcome](const std::exception_ptr& e) { outcome->reject(e); });
        };
        waitFor->then([restart](const Promise::Value&) { restart(); },
                      [restart](const std::exception_ptr&) { restart(); });
        return outcome;
    }
    return runHook(true);
}

PromisePtr VideoSource::stop() {
    PromisePtr waitFor;
    {
        std::lock_guard lock(mutex_);
        switch (state_) {
            case State::New:
            case State::Stopped:
                return Promise::resolved();
            case State::Stopping:
                return pendingStop_;
            case State::Destroying:
            case State::Destroyed:
                return Promise::rejected(makeError(MediaTexts::kSourceDestroyed));
            case State::Starting:
                waitFor = pendingStart_;
                break;
            case State::Started:
                break;
        }
    }
    if (waitFor) {
        // A stop during a start waits for it; after a failed start there is nothing to stop.
        auto outcome = Promise::create();
        auto keep = shared_from_this();
        waitFor->then(
            [keep, outcome](const Promise::Value&) {
                keep->stop()->then([outcome](const Promise::Value& v) { outcome->resolve(v); },
                                   [outcome](const std::exception_ptr& e) { outcome->reject(e); });
            },
            [outcome](const std::exception_ptr&) { outcome->resolve(); });
        return outcome;
    }
    return runHook(false);
}

PromisePtr VideoSource::runHook(bool starting) {
    auto outcome = Promise::create();
    State previous = State::New;
    bool allowed = false;
    {
        std::lock_guard lock(mutex_);
        // Re-checked under the lock: another thread may have moved the state meanwhile.
        allowed = starting ? (state_ == State::New || state_ == State::Stopped)
                           : state_ == State::Started;
        if (allowed) {
            previous = state_;
            // The outcome is stored as the pending promise before the hook runs, so concurrent
            // start() or stop() calls can join it or wait on it.
            state_ = starting ? State::Starting : State::Stopping;
            (starting ? pendingStart_ : pendingStop_) = outcome;
        }
    }
    if (!allowed) {
        // Lost a race with a concurrent operation; let the public operation decide again.
        return starting ? start() : stop();
    }

    PromisePtr hook;
    try {
        // A hook that throws is handled like a rejected promise, and a null result counts as
        // immediate success.
        hook = starting ? doStart() : doStop();
    } catch (...) {
        hook = Promise::rejected(std::current_exception());
    }
    if (!hook) {
        hook = Promise::resolved();
    }

    auto keep = shared_from_this();
    // On success the state becomes Started or Stopped. On failure it returns to its state before
    // the hook, so a failed stop leaves the source Started. The pending promise is cleared either
    // way.
    auto finish = [keep, outcome, starting, previous](bool ok) {
        std::lock_guard lock(keep->mutex_);
        if (ok) {
            keep->state_ = starting ? State::Started : State::Stopped;
        } else {
            keep->state_ = previous;
        }
        (starting ? keep->pendingStart_ : keep->pendingStop_).reset();
    };
    std::string what = label() + (starting ? " start" : " stop");
    // The state is updated before outcome settles, so a callback on outcome that calls start() or
    // stop() sees the new state.
    hook->then(
        [finish, outcome](const Promise::Value& value) {
            finish(true);
            outcome->resolve(value);
        },
        [finish, outcome, what](const std::exception_ptr& error) {
            finish(false);
            Log::warn(MediaTexts::kLogTag, Log::format(MediaTexts::kSourceOperationFailed,
                                                       {what, Exception::describe(error)}));
            outcome->reject(error);
        });
    return outcome;
}

PromisePtr VideoSource::destroy() {
    std::map<std::uint64_t, FrameHandler> dropped;
    {
        std::lock_guard lock(mutex_);
        switch (state_) {
            case State::Starting:
            case State::Started:
            case State::Stopping:
                return Promise::rejected(makeError(MediaTexts::kSourceBusy));
            case State::Destroying:
            case State::Destroyed:
                return Promise::resolved();
            case State::New:
            case State::Stopped:
                break;
        }
        // Destroying is set and replaced within one lock hold, so no other thread can observe it.
        state_ = State::Destroying;
        dropped.swap(handlers_);
        state_ = State::Destroyed;
    }
    // The handlers (and whatever they capture) are released outside the lock.
    dropped.clear();
    return Promise::resolved();
}

bool VideoSource::raiseFrame(VideoFrame frame) {
    std::vector<FrameHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        // Frames raised while the source is not Started are dropped and false is returned. The
        // handlers are copied so that a handler can add or remove handlers without deadlocking.
        if (state_ != State::Started) {
            return false;
        }
        handlers.reserve(handlers_.size());
        for (auto& [id, handler] : handlers_) {
            handlers.push_back(handler);
        }
    }
    // The frame is stamped once, here, so every handler of this raise sees the same time.
    if (!frame.hasTimestamp()) {
        frame.setTimestampUs(MediaClock::nowUs());
    }
    for (auto& handler : handlers) {
        // A throwing handler is logged, and the remaining handlers still get the frame.
        try {
            handler(frame);
        } catch (...) {
            Log::error(MediaTexts::kLogTag, Log::format(MediaTexts::kFrameHandlerFailed, {label()}),
                       std::current_exception());
        }
    }
    return true;
}

std::uint64_t VideoSource::addFrameHandler(FrameHandler handler) {
    std::lock_guard lock(mutex_);
    // Ids come from an increasing counter, so a removed id is not handed out again.
    auto id = nextHandlerId_++;
    handlers_.emplace(id, std::move(handler));
    return id;
}

void VideoSource::removeFrameHandler(std::uint64_t id) {
    // dropped is declared before the lock guard, so it is destroyed after the lock is released.
    // The handler's captures are therefore freed outside the lock.
    FrameHandler dropped;
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(id);
    if (it != handlers_.end()) {
        dropped = std::move(it->second);
        handlers_.erase(it);
    }
}

std::string_view toString(VideoSource::State state) {
    switch (state) {
        case VideoSource::State::New:
            return "New";
        case VideoSource::State::Starting:
            return "Starting";
        case VideoSource::State::Started:
            return "Started";
        case VideoSource::State::Stopping:
            return "Stopping";
        case VideoSource::State::Stopped:
            return "Stopped";
        case VideoSource::State::Destroying:
            return "Destroying";
        case VideoSource::State::Destroyed:
            return "Destroyed";
    }
    // Reached only for a value that is not one of the named states.
    return "";
}

}  // namespace marv::rtc
