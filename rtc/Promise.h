#pragma once

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace marv::rtc {

class Promise;
using PromisePtr = std::shared_ptr<Promise>;

// A single-use asynchronous result: pending, resolved with an optional value, or rejected with an
// exception. It settles once; a later resolve or reject changes nothing and raises nothing.
//
// Steps chained onto a pending promise run synchronously on the thread that settles it, in the
// order in which they were registered; steps chained onto a settled promise run at once on the
// registering thread. A rejection passes through steps without a reject action, and a reject
// action does not stop it: the step's promise is rejected with the same exception afterwards.
// An exception thrown by an action rejects that step's promise with it.
//
// Runs on: the settling thread (or the registering thread once settled).
class Promise : public std::enable_shared_from_this<Promise> {
public:
    enum class State { Pending, Resolved, Rejected };
    using Value = std::any;
    using ResolveAction = std::function<void(const Value&)>;
    using ResolveFunction = std::function<PromisePtr(const Value&)>;
    using RejectAction = std::function<void(const std::exception_ptr&)>;

    static PromisePtr create();
    static PromisePtr resolved(Value value = {});
    static PromisePtr rejected(std::exception_ptr error);

    // Both return false, and change nothing, when the promise has already settled.
    bool resolve(Value value = {});
    bool reject(std::exception_ptr error);

    // On resolution the action runs and the returned promise resolves with the same value; on
    // rejection the reject action (if any) runs and the returned promise is rejected alike.
    PromisePtr then(ResolveAction onResolve, RejectAction onReject = {});
    // On resolution the function's promise is adopted (its rejection does not run onReject).
    PromisePtr thenChain(ResolveFunction onResolve, RejectAction onReject = {});
    // A resolution passes through; on rejection the action runs, then the returned promise is
    // rejected with the same exception.
    PromisePtr fail(RejectAction onReject);

    State state() const;
    Value result() const;
    std::exception_ptr error() const;

private:
    Promise() = default;
    void addContinuation(std::function<void()> continuation);
    void settle(State state, Value value, std::exception_ptr error, bool& settled);

    mutable std::mutex mutex_;
    State state_ = State::Pending;
    Value value_;
    std::exception_ptr error_;
    std::vector<std::function<void()>> continuations_;
};

}  // namespace marv::rtc
