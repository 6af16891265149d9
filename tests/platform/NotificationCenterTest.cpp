/*
 * Tests NotificationCenter, where observers register under an owner pointer, a name and a sender,
 * and post() calls the matching handlers. Delivery is synchronous and runs on the posting thread.
 * An empty name matches every name, and a null sender matches every sender. removeObserver drops
 * either all of an owner's registrations or only those with one name. Handlers may register,
 * unregister and post during delivery. defaultCenter is a shared process-wide instance that
 * install() replaces; install(nullptr) leaves a new, different center in its place.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace marv::platform {
namespace {

// Records which registration fired and the name and sender that post() handed to it.
struct Seen {
    std::string who;
    std::string name;
    const void* object;
};

TEST(NotificationCenterTest, DeliversSynchronouslyOnThePostingThread) {
    NotificationCenter center;
    // Only the address matters: it keys the registration and is never read.
    const int observer = 0;
    std::thread::id deliveredOn;
    int calls = 0;
    center.addObserver(&observer, "onAuthenticated", nullptr, [&](const Notification& n) {
        deliveredOn = std::this_thread::get_id();
        ++calls;
    });
    // Posting from a second thread shows that delivery follows the poster's thread, not the thread
    // that registered.
    std::thread poster([&] {
        center.post("onAuthenticated", nullptr);
        // Delivered before post() returned.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    });
    poster.join();
}

TEST(NotificationCenterTest, MatchesByNameAndSender) {
    NotificationCenter center;
    const int a = 0, b = 0, senderOne = 0, senderTwo = 0;
    std::vector<Seen> seen;
    // Builds a handler that appends its label. who points at a string literal, so capturing it by
    // value stays valid.
    auto record = [&](const char* who) {
        return [&seen, who](const Notification& n) { seen.push_back({who, n.name, n.object}); };
    };
    center.addObserver(&a, "x", nullptr, record("a:x any"));
    center.addObserver(&a, "x", &senderOne, record("a:x one"));
    center.addObserver(&b, "", nullptr, record("b:all"));
    center.addObserver(&b, "y", &senderTwo, record("b:y two"));

    // Trace: x from senderTwo matches "a:x any" (null sender) and "b:all" (empty name, null
    // sender). It does not match "a:x one", which wants senderOne.
    center.post("x", &senderTwo);
    // y from senderOne reaches only "b:all"; "b:y two" needs senderTwo.
    center.post("y", &senderOne);
    center.post("y", &senderTwo);
    center.post("x", &senderOne);

    std::vector<std::string> order;
    for (const auto& s : seen) {
        order.push_back(s.who + "<-" + s.name);
    }
    // Within one post, handlers fire in registration order. That is why "a:x any" comes before
    // "a:x one", and both come before "b:all", on the last post.
    EXPECT_EQ(order,
              (std::vector<std::string>{"a:x any<-x", "b:all<-x", "b:all<-y", "b:all<-y",
                                        "b:y two<-y", "a:x any<-x", "a:x one<-x", "b:all<-x"}));
    // The object a handler sees is the very pointer that was posted.
    EXPECT_EQ(seen.back().object, &senderOne);
}

TEST(NotificationCenterTest, RemoveObserverRemovesEveryRegistration) {
    NotificationCenter center;
    const int a = 0, b = 0;
    int aCalls = 0, bCalls = 0;
    center.addObserver(&a, "x", nullptr, [&](const Notification&) { ++aCalls; });
    center.addObserver(&a, "y", nullptr, [&](const Notification&) { ++aCalls; });
    center.addObserver(&a, "", nullptr, [&](const Notification&) { ++aCalls; });
    center.addObserver(&b, "x", nullptr, [&](const Notification&) { ++bCalls; });
    // With no name given, all three of a's registrations go, including the empty-name one; b's
    // registration stays.
    center.removeObserver(&a);
    center.post("x", nullptr);
    center.post("y", nullptr);
    EXPECT_EQ(aCalls, 0);
    EXPECT_EQ(bCalls, 1);

    center.addObserver(&a, "x", nullptr, [&](const Notification&) { ++aCalls; });
    center.addObserver(&a, "y", nullptr, [&](const Notification&) { ++aCalls; });
    // With a name given, only the "x" registration goes. The "y" one still fires once, so aCalls
    // ends at 1.
    center.removeObserver(&a, "x");
    center.post("x", nullptr);
    center.post("y", nullptr);
    EXPECT_EQ(aCalls, 1);
}

TEST(NotificationCenterTest, HandlersMayChangeRegistrationsAndPostWhileDelivering) {
    NotificationCenter center;
    const int a = 0, b = 0;
    std::vector<std::string> seen;
    // The handler removes itself, registers b, and posts z while delivery is still running. b is
    // called at once, and the second post of x reaches nobody, so "a" appears only once.
    center.addObserver(&a, "x", nullptr, [&](const Notification& n) {
        seen.push_back("a");
        center.removeObserver(&a);
        center.addObserver(&b, "z", nullptr, [&](const Notification&) { seen.push_back("b"); });
        center.post("z", nullptr);
    });
    center.post("x", nullptr);
    center.post("x", nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(NotificationCenterTest, DefaultCenterIsProcessWideAndReplaceable) {
    auto first = NotificationCenter::defaultCenter();
    ASSERT_TRUE(first);
    EXPECT_EQ(NotificationCenter::defaultCenter(), first);
    auto mine = std::make_shared<NotificationCenter>();
    NotificationCenter::install(mine);
    EXPECT_EQ(NotificationCenter::defaultCenter(), mine);
    // Installing null does not leave the default empty: a new center is made, and it differs from
    // the one installed before.
    NotificationCenter::install(nullptr);
    EXPECT_TRUE(NotificationCenter::defaultCenter());
    EXPECT_NE(NotificationCenter::defaultCenter(), mine);
}

}  // namespace
}  // namespace marv::platform
