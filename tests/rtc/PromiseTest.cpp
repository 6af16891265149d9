/*
 * Checks the Promise type's settle-once rule and how its then, fail and thenChain steps pass
 * values and errors down a chain. Each test builds a chain of callbacks, settles the source
 * promise and compares what the callbacks recorded. Two tests replay the shapes of a sharing
 * session's start and end chains. The last test races settling against chaining on two threads.
 */
#include "rtc/Promise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rtc/Exception.h"

using marv::rtc::Exception;
using marv::rtc::Promise;
using marv::rtc::PromisePtr;

namespace {

// Wraps an Exception with the given text into an exception_ptr, the form that reject() takes.
std::exception_ptr error(const std::string& text) {
    return std::make_exception_ptr(Exception(text));
}

// Turns an exception_ptr back into its message, so recorded errors compare as plain text.
std::string text(const std::exception_ptr& e) { return Exception::describe(e); }

TEST(PromiseTest, SettlesOnce) {
    struct Case {
        const char* name;
        bool firstResolves;
        bool secondResolves;
    };
    const Case cases[] = {
        {"resolve then resolve", true, true},
        {"resolve then reject", true, false},
        {"reject then resolve", false, true},
        {"reject then reject", false, false},
    };
    // Each case settles twice: the first call must return true, and the second must return false
    // and leave the state and value unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Promise::create();
        // A std::string rather than a literal is passed, so the stored std::any holds the type
        // that any_cast reads below.
        EXPECT_TRUE(c.firstResolves ? p->resolve(std::string("first")) : p->reject(error("first")));
        EXPECT_FALSE(c.secondResolves ? p->resolve(std::string("second"))
                                      : p->reject(error("second")));
        if (c.firstResolves) {
            EXPECT_EQ(p->state(), Promise::State::Resolved);
            EXPECT_EQ(std::any_cast<std::string>(p->result()), "first");
        } else {
            EXPECT_EQ(p->state(), Promise::State::Rejected);
            EXPECT_EQ(text(p->error()), "first");
        }
    }
}

TEST(PromiseTest, CallbacksOnPendingRunInRegistrationOrderOnSettle) {
    auto p = Promise::create();
    std::vector<int> order;
    p->then([&](const std::any&) { order.push_back(1); });
    p->then([&](const std::any&) { order.push_back(2); });
    // This fail action sits between the thens and is skipped on resolve, so the order shows only
    // 1, 2, 3.
    p->fail([&](const std::exception_ptr&) { order.push_back(99); });
    p->then([&](const std::any&) { order.push_back(3); });
    EXPECT_TRUE(order.empty());
    p->resolve();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(PromiseTest, CallbacksOnSettledRunAtOnce) {
    // A callback added to an already settled promise runs inside then() itself, receiving the
    // stored 7.
    auto p = Promise::resolved(7);
    int seen = 0;
    p->then([&](const std::any& v) { seen = std::any_cast<int>(v); });
    EXPECT_EQ(seen, 7);
}

TEST(PromiseTest, RejectionPassesThroughAndRejectActionsDoNotStopIt) {
    auto p = Promise::create();
    std::vector<std::string> log;
    // then1 has no reject action, so the rejection passes it by. Each later step still receives
    // the same rejection after reject2 and fail3 have run, because a reject action does not turn
    // the chain back to resolved.
    p->then([&](const std::any&) { log.push_back("then1"); })
        ->then([&](const std::any&) { log.push_back("then2"); },
               [&](const std::exception_ptr& e) { log.push_back("reject2:" + text(e)); })
        ->fail([&](const std::exception_ptr& e) { log.push_back("fail3:" + text(e)); })
        ->then([&](const std::any&) { log.push_back("then4"); },
               [&](const std::exception_ptr& e) { log.push_back("reject4:" + text(e)); });
    p->reject(error("boom"));
    EXPECT_EQ(log, (std::vector<std::string>{"reject2:boom", "fail3:boom", "reject4:boom"}));
}

TEST(PromiseTest, ResolutionPassesThroughFailWithSameValue) {
    std::string seen;
    // fail() on a resolved promise skips its action and passes the value v on unchanged.
    Promise::resolved(std::string("v"))
        ->fail([&](const std::exception_ptr&) { seen = "failed"; })
        ->then([&](const std::any& v) { seen = std::any_cast<std::string>(v); });
    EXPECT_EQ(seen, "v");
}

TEST(PromiseTest, ThenChainAdoptsInnerOutcomeWithoutRunningOwnRejectAction) {
    struct Case {
        const char* name;
        bool innerResolves;
    };
    for (const auto& c : {Case{"inner resolves", true}, Case{"inner rejects", false}}) {
        SCOPED_TRACE(c.name);
        auto source = Promise::create();
        auto inner = Promise::create();
        bool ownRejectRan = false;
        std::string outcome;
        // The promise returned by thenChain follows inner: it stays pending after source resolves
        // and then settles as inner does. The own reject action answers only a rejection of
        // source.
        source
            ->thenChain([&](const std::any&) { return inner; },
                        [&](const std::exception_ptr&) { ownRejectRan = true; })
            ->then([&](const std::any& v) { outcome = "resolved:" + std::any_cast<std::string>(v); },
                   [&](const std::exception_ptr& e) { outcome = "rejected:" + text(e); });
        source->resolve();
        // Source has resolved but inner is still pending, so nothing downstream has run yet.
        EXPECT_TRUE(outcome.empty());
        if (c.innerResolves) {
            inner->resolve(std::string("x"));
            EXPECT_EQ(outcome, "resolved:x");
        } else {
            inner->reject(error("inner"));
            EXPECT_EQ(outcome, "rejected:inner");
        }
        EXPECT_FALSE(ownRejectRan);
    }
}

// The start chain of a sharing session: start -> (connect | "Could not start") -> fail -> then.
TEST(PromiseTest, SessionStartChainShapes) {
    struct Case {
        const char* name;
        bool startResolves;
        bool connectResolves;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"all good", true, true, {"media started", "waiting"}},
        {"connect fails", true, false, {"media started", "join failed:c"}},
        {"start fails", false, true, {"start failed:s", "join failed:s"}},
    };
    // In the start-fails case, the thenChain reject action logs start failed:s and the rejection
    // continues to fail, which logs join failed:s. The final then is skipped, and connect is never
    // returned, so settling it later changes nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        bool connectCalled = false;
        auto start = Promise::create();
        auto connect = Promise::create();
        start
            ->thenChain(
                [&](const std::any&) {
                    texts.push_back("media started");
                    connectCalled = true;
                    return connect;
                },
                [&](const std::exception_ptr& e) { texts.push_back("start failed:" + text(e)); })
            ->fail([&](const std::exception_ptr& e) { texts.push_back("join failed:" + text(e)); })
            ->then([&](const std::any&) { texts.push_back("waiting"); });
        c.startResolves ? start->resolve() : start->reject(error("s"));
        // connect is settled in every case, but only a chain that returned it sees the outcome.
        c.connectResolves ? connect->resolve() : connect->reject(error("c"));
        EXPECT_EQ(texts, c.expected);
        EXPECT_EQ(connectCalled, c.startResolves);
    }
}

// The end chain: disconnect -> stop -> then(cleanup | "Could not stop").
TEST(PromiseTest, SessionEndChainShapes) {
    struct Case {
        const char* name;
        bool disconnectResolves;
        bool stopResolves;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"all good", true, true, {"cleanup"}},
        {"stop fails", true, false, {"could not stop:t"}},
        {"disconnect fails", false, true, {"could not stop:d", "could not stop:d"}},
    };
    // When disconnect fails, the reject action inside thenChain and the final then's reject action
    // both see d, so the text appears twice. When stop fails, its rejection t is adopted and only
    // the final then logs it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        auto disconnect = Promise::create();
        auto stop = Promise::create();
        disconnect
            ->thenChain([&](const std::any&) { return stop; },
                        [&](const std::exception_ptr& e) {
                            texts.push_back("could not stop:" + text(e));
                        })
            ->then([&](const std::any&) { texts.push_back("cleanup"); },
                   [&](const std::exception_ptr& e) {
                       texts.push_back("could not stop:" + text(e));
                   });
        c.disconnectResolves ? disconnect->resolve() : disconnect->reject(error("d"));
        c.stopResolves ? stop->resolve() : stop->reject(error("t"));
        EXPECT_EQ(texts, c.expected);
    }
}

TEST(PromiseTest, ThrowingActionRejectsNextStep) {
    std::string seen;
    // An exception thrown inside a then action becomes the rejection of the promise that then
    // returns, and it reaches fail with its text.
    Promise::resolved()
        ->then([](const std::any&) { throw Exception("thrown"); })
        ->fail([&](const std::exception_ptr& e) { seen = text(e); });
    EXPECT_EQ(seen, "thrown");
}

TEST(PromiseTest, SettlingOnOneThreadWhileAnotherChains) {
    // Many rounds vary how resolve() interleaves with the 50 then() calls. Each callback must run
    // exactly once, whether it was added before or after settling.
    for (int round = 0; round < 200; ++round) {
        auto p = Promise::create();
        std::atomic<int> ran{0};
        std::atomic<bool> go{false};
        std::thread chainer([&] {
            // Spins so that chaining starts as close as possible to the resolve() below.
            while (!go.load()) {
            }
            for (int i = 0; i < 50; ++i) {
                p->then([&](const std::any&) { ran.fetch_add(1); });
            }
        });
        go.store(true);
        p->resolve();
        chainer.join();
        EXPECT_EQ(ran.load(), 50);
    }
}

}  // namespace
