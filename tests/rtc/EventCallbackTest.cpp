/*
 * Tests that an event callback holds several actions and, when invoked, runs only those whose
 * parameter count matches the arguments passed, in the order they were added.
 */
#include "rtc/EventCallback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using marv::rtc::EventCallback;

TEST(EventCallbackTest, InvokeRunsOnlyActionsOfMatchingArity) {
    std::vector<std::string> log;
    EventCallback callback([&] { log.push_back("plain1"); });
    callback.add([&](const std::any& a, const std::any& b) {
        log.push_back("two:" + std::any_cast<std::string>(a) + std::to_string(std::any_cast<int>(b)));
    });
    callback.add([&] { log.push_back("plain2"); });

    // With no arguments, the two plain actions run in order and the two-argument one is skipped.
    callback.invoke();
    EXPECT_EQ(log, (std::vector<std::string>{"plain1", "plain2"}));
    log.clear();
    callback.invoke(std::string("x"), 5);
    EXPECT_EQ(log, (std::vector<std::string>{"two:x5"}));
}

TEST(EventCallbackTest, TwoArgumentCallbackInvokedWithNoneRunsNothing) {
    int runs = 0;
    auto callback = EventCallback::make([&](const std::any&, const std::any&) { ++runs; });
    // The lone action takes two arguments, so invoking with none runs nothing.
    callback->invoke();
    EXPECT_EQ(runs, 0);
}
