/*
 * Implements Promise. settle records the outcome and takes the queued continuations under the
 * mutex, then runs them outside it. then and thenChain queue continuations that read the settled
 * promise and settle a new one, which is how steps chain. Each continuation captures the promise
 * it reads, which keeps that promise alive until the continuation has run.
 */
#include "rtc/Promise.h"

#include <utility>

namespace marv::rtc {

namespace {
// Runs a step's reject action (if any), then rejects the step's promise with the same exception,
// or with the action's own exception when it throws.
void passRejection(const Promise::RejectAction& onReject, const std::exception_ptr& error,
                   Promise& next) {
    try {
        if (onReject) {
            onReject(error);
        }
    } catch (...) {
        next.reject(std::current_exception());
        return;
    }
    next.reject(error);
}
}  // namespace

// Built with new because the constructor is private, which std::make_shared cannot reach.
PromisePtr Promise::create() { return PromisePtr(new Promise()); }

PromisePtr Promise::resolved(Value value) {
    auto promise = create();
    promise->resolve(std::move(value));
    return promise;
}

PromisePtr Promise::rejected(std::exception_ptr error) {
    auto promise = create();
    promise->reject(std::move(error));
    return promise;
}

// Only the first call on a pending promise wins; later calls report false through settled and
// leave value and error untouched.
void Promise::settle(State state, Value value, std::exception_ptr error, bool& settled) {
    std::vector<std::function<void()>> continuations;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Pending) {
            settled = false;
            return;
        }
        state_ = state;
        value_ = std::move(value);
        error_ = std::move(error);
        // Empties the list under the lock; a continuation added after this sees the settled state
        // and runs at once instead of queuing.
        continuations.swap(continuations_);
    }
    settled = true;
    // Outside the lock: a continuation may chain onto this promise again.
    for (auto& continuation : continuations) {
        continuation();
    }
}

bool Promise::resolve(Value value) {
    bool settled = false;
    settle(State::Resolved, std::move(value), nullptr, settled);
    return settled;
}

bool Promise::reject(std::exception_ptr error) {
    bool settled = false;
    settle(State::Rejected, {}, std::move(error), settled);
    return settled;
}

// Queues while pending. Once settled, it runs the continuation on this thread after the lock is
// released, so the continuation may chain or settle without deadlocking.
void Promise::addContinuation(std::function<void()> continuation) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Pending) {
            continuations_.push_back(std::move(continuation));
            return;
        }
    }
    continuation();
}

PromisePtr Promise::then(ResolveAction onResolve, RejectAction onReject) {
    auto next = create();
    auto self = shared_from_this();
    addContinuation([self, next, onResolve = std::move(onResolve), onReject = std::move(onReject)] {
        if (self->state() == State::Resolved) {
            // The value is copied out first, so the action's reference stays valid and the same
            // value then resolves next.
            auto value = self->result();
            try {
                if (onResolve) {
                    onResolve(value);
                }
            } catch (...) {
                next->reject(std::current_exception());
                return;
            }
            next->resolve(std::move(value));
        } else {
            passRejection(onReject, self->error(), *next);
        }
    });
    return next;
}

PromisePtr Promise::thenChain(ResolveFunction onResolve, RejectAction onReject) {
    auto next = create();
    auto self = shared_from_this();
    addContinuation([self, next, onResolve = std::move(onResolve), onReject = std::move(onReject)] {
        if (self->state() == State::Resolved) {
            PromisePtr inner;
            try {
                // Without a function, the value passes through as an already resolved inner
                // promise.
                inner = onResolve ? onResolve(self->result()) : Promise::resolved(self->result());
            } catch (...) {
                next->reject(std::current_exception());
                return;
            }
            // A function that returns null resolves next with an empty value instead of adopting a
            // promise.
            if (!inner) {
                next->resolve();
                return;
            }
            // Adopts the inner outcome. Capturing inner keeps it alive until it settles; its
            // rejection skips onReject.
            inner->addContinuation([inner, next] {
                if (inner->state() == State::Resolved) {
                    next->resolve(inner->result());
                } else {
                    next->reject(inner->error());
                }
            });
        } else {
            passRejection(onReject, self->error(), *next);
        }
    });
    return next;
}

// This is then with no resolve action, so a resolution passes its value through unchanged.
PromisePtr Promise::fail(RejectAction onReject) { return then({}, std::move(onReject)); }

Promise::State Promise::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

Promise::Value Promise::result() const {
    std::lock_guard lock(mutex_);
    return value_;
}

std::exception_ptr Promise::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace marv::rtc
