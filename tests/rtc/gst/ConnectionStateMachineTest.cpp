/*
 * Drives ConnectionStateMachine through transport events, close calls and timeouts on a virtual
 * clock, and checks the exact order of state changes and hook calls. ManualEventQueue holds posted
 * work until the test calls advance, so the close grace, the connect timeout and the dead-stream
 * check fire only at moments the test chooses. The fixture attaches each machine to a
 * FakePeerConnection. Its hooks and its state-change handler all append to one events list, which
 * the tests compare with an expected sequence. Machines made within one test share the fixture's
 * queue and events list.
 */
#include "rtc/gst/ConnectionStateMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakes/FakePeerConnection.h"
#include "rtc/ConnectionTexts.h"
#include "rtc/Exception.h"

namespace marv::rtc::gst {
namespace {

using namespace std::chrono_literals;
using Machine = ConnectionStateMachine;

// An event queue on a virtual clock: nothing runs until the test advances it.
class ManualEventQueue : public EventQueue {
public:
    void post(Task task) override { postDelayed(0ms, std::move(task)); }
    // Tasks are keyed by due time and then id, so tasks due at the same moment run in the order
    // they were posted. The returned id is what cancel takes.
    std::uint64_t postDelayed(std::chrono::milliseconds delay, Task task) override {
        const auto id = nextId_++;
        tasks_.emplace(std::make_pair(now_ + delay.count(), id), std::move(task));
        return id;
    }
    // An id that is unknown or whose task has already run matches nothing.
    void cancel(std::uint64_t id) override {
        std::erase_if(tasks_, [id](const auto& entry) { return entry.first.second == id; });
    }
    std::int64_t nowMs() const override { return now_; }

    // Runs what falls due up to now + by, in due order, moving the clock task by task.
    void advance(std::chrono::milliseconds by = 0ms) {
        // For example, at 1000, advance(5ms) runs every task due by 1005, each with the clock set
        // to its own due time. Tasks posted during the call that fall due by 1005 run in the same
        // call. advance() with no argument runs only what is due now, including 0 ms posts.
        const std::int64_t end = now_ + by.count();
        while (!tasks_.empty() && tasks_.begin()->first.first <= end) {
            auto first = tasks_.begin();
            now_ = std::max(now_, first->first.first);
            // The task is moved out and its entry erased before it runs, so it may post or cancel
            // while running without touching its own entry.
            Task task = std::move(first->second);
            tasks_.erase(first);
            task();
        }
        now_ = end;
    }

private:
    std::map<std::pair<std::int64_t, std::uint64_t>, Task> tasks_;
    std::uint64_t nextId_ = 1;
    std::int64_t now_ = 1000;
};

class ConnectionStateMachineTest : public ::testing::Test {
protected:
    // carriesMedia false makes a data-only connection, which the tests below show the dead-stream
    // rule leaves alone.
    std::shared_ptr<Machine> make(bool carriesMedia = true) {
        auto machine = std::make_shared<Machine>(queue, carriesMedia);
        // Each hook appends a marker and the state handler appends the state's name, so events
        // records hooks and states interleaved in the order they occur.
        machine->attach(owner, Machine::Hooks{[] { return std::string("peer-1"); },
                                              [this] { events.push_back("hook:initializing"); },
                                              [this] { events.push_back("hook:connected"); },
                                              [this] { events.push_back("hook:closing"); },
                                              [this](bool failed) {
                                                  events.push_back(failed
                                                                       ? "hook:finishing failed"
                                                                       : "hook:finishing closed");
                                              }});
        // Raw pointers: a pending close keeps both alive while the handler runs.
        machine->addStateChangeHandler(
            [this, expected = owner.get(), m = machine.get()](PeerConnection& connection) {
                EXPECT_EQ(&connection, expected);
                events.push_back(std::string(toString(m->state())));
            });
        return machine;
    }

    // Gives the message of the machine's error and, if asked, its code, when that error is an
    // Exception. It gives empty text when there is no error or the error is of another type.
    static std::string errorText(const Machine& machine, int* code = nullptr) {
        if (!machine.error()) {
            return "";
        }
        try {
            std::rethrow_exception(machine.error());
        } catch (const Exception& e) {
            if (code) {
                *code = e.code();
            }
            return e.what();
        } catch (...) {
            return "";
        }
    }

    ManualEventQueue queue;
    // Handed to each machine through attach. Tests reset it to see what the machine keeps alive on
    // its own.
    std::shared_ptr<fakes::FakePeerConnection> owner =
        std::make_shared<fakes::FakePeerConnection>();
    std::vector<std::string> events;
};

TEST_F(ConnectionStateMachineTest, TransportEventsMoveTheStatesAndRunTheHooksInOrder) {
    struct Case {
        const char* name;
        std::function<void(Machine&, ManualEventQueue&)> drive;
        std::vector<std::string> events;
        ConnectionState final;
        const char* error = "";
    };
    const std::vector<std::string> connected{"Initializing", "hook:initializing", "Connecting",
                                             "Connected", "hook:connected"};
    // The second beginConnecting is ignored, as the single Initializing in the expected events
    // shows. advance() runs the work they posted.
    auto begin = [](Machine& m, ManualEventQueue& q) {
        m.beginConnecting();
        m.beginConnecting();
        q.advance();
    };
    auto plus = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"checking, then connected",
         [&](Machine& m, ManualEventQueue& q) {
             begin(m, q);
             // The repeated transportConnected adds no second Connected.
             m.transportChecking();
             m.transportConnected();
             m.transportConnected();
         },
         connected, ConnectionState::Connected},
        {"connected without checking passes Connecting",
         [&](Machine& m, ManualEventQueue& q) {
             begin(m, q);
             m.transportConnected();
         },
         connected, ConnectionState::Connected},
        {"transport fails while checking",
         [&](Machine& m, ManualEventQueue& q) {
             begin(m, q);
             m.transportChecking();
             // A failure passes through Failing to Failed, calling the finishing hook with failed
             // set and never the closing hook.
             m.fail(std::make_exception_ptr(Exception("ice")));
         },
         {"Initializing", "hook:initializing", "Connecting", "Failing", "hook:finishing failed",
          "Failed"},
         ConnectionState::Failed,
         "ice"},
        {"peer closes",
         [&](Machine& m, ManualEventQueue& q) {
             begin(m, q);
             m.transportConnected();
             // A close from the peer goes straight to finishing, without the closing hook that the
             // machine's own close runs.
             m.closedByPeer();
         },
         plus(connected, {"Closing", "hook:finishing closed", "Closed"}), ConnectionState::Closed},
        {"our close waits out the grace",
         [&](Machine& m, ManualEventQueue& q) {
             begin(m, q);
             m.transportConnected();
             m.close();
             // After close, the machine stays Closing for kCloseGrace; one millisecond short of
             // it, it has not finished.
             q.advance(Machine::kCloseGrace - 1ms);
             EXPECT_EQ(m.state(), ConnectionState::Closing);
             q.advance(1ms);
         },
         plus(connected, {"Closing", "hook:closing", "hook:finishing closed", "Closed"}),
         ConnectionState::Closed},
        {"close before connecting",
         [&](Machine& m, ManualEventQueue& q) {
             // A close from New never passes Initializing.
             m.close();
             q.advance(1s);
         },
         {"Closing", "hook:closing", "hook:finishing closed", "Closed"},
         ConnectionState::Closed},
        {"nothing moves a finished connection",
         [&](Machine& m, ManualEventQueue& q) {
             begin(m, q);
             // The first error is kept, and every later call adds no event and changes no state.
             m.fail(std::make_exception_ptr(Exception("first")));
             m.fail(std::make_exception_ptr(Exception("second")));
             m.transportChecking();
             m.transportConnected();
             m.closedByPeer();
             m.close();
             q.advance(1min);
         },
         {"Initializing", "hook:initializing", "Failing", "hook:finishing failed", "Failed"},
         ConnectionState::Failed,
         "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto machine = make();
        c.drive(*machine, queue);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(machine->state(), c.final);
        EXPECT_EQ(errorText(*machine), c.error);
        // Each machine is stopped before the next case, which reuses the same queue and events
        // list.
        machine->stop();
    }
}

TEST_F(ConnectionStateMachineTest, ConnectRuleFailsAConnectionStillConnectingAfterThirtySeconds) {
    for (bool checking : {false, true}) {
        SCOPED_TRACE(checking ? "Connecting" : "Initializing");
        auto machine = make();
        machine->beginConnecting();
        queue.advance();
        if (checking) {
            machine->transportChecking();
        }
        queue.advance(Machine::kConnectTimeout - 1ms);
        EXPECT_FALSE(machine->isFinished());
        // The connect rule fails the machine exactly kConnectTimeout after the posted start,
        // whether it waits in Initializing or Connecting, with the connectivity-timeout text and
        // code.
        queue.advance(1ms);
        EXPECT_EQ(machine->state(), ConnectionState::Failed);
        int code = 0;
        EXPECT_EQ(errorText(*machine, &code), ConnectionTexts::kConnectivityTimeout);
        EXPECT_EQ(code, ConnectionTexts::kConnectivityTimeoutCode);
    }

    // Connected in time: the rule is off (data only, so that no other rule applies).
    auto connected = make(false);
    connected->beginConnecting();
    // The posted start runs in this same advance. transportConnected, arriving 1 ms before the
    // timeout, turns the rule off.
    queue.advance(Machine::kConnectTimeout - 1ms);
    connected->transportConnected();
    queue.advance(5min);
    EXPECT_EQ(connected->state(), ConnectionState::Connected);
    connected->stop();
}

TEST_F(ConnectionStateMachineTest, SilentMediaTransportFailsAfterFifteenSeconds) {
    auto machine = make(true);
    machine->beginConnecting();
    queue.advance();
    machine->transportConnected();
    // Packets keep arriving for a minute: alive.
    for (int second = 0; second < 60; ++second) {
        // The test stores the receive stamp as arriving packets would, once a second, which is
        // enough to keep the connection alive.
        machine->receiveStamp()->store(queue.nowMs());
        queue.advance(1s);
    }
    EXPECT_EQ(machine->state(), ConnectionState::Connected);
    const auto lastPacket = queue.nowMs();
    machine->receiveStamp()->store(lastPacket);
    // Advances one check period at a time until the machine fails; the 20 s bound ends the loop if
    // it never does.
    while (!machine->isFinished() && queue.nowMs() - lastPacket < 20000) {
        queue.advance(Machine::kDeadStreamCheck);
    }
    EXPECT_EQ(machine->state(), ConnectionState::Failed);
    EXPECT_EQ(errorText(*machine), ConnectionTexts::kDeadStream);
    const auto detectedAfter = queue.nowMs() - lastPacket;
    // Silence is noticed only when a check runs, so detection falls between kDeadStreamMs and one
    // check period later.
    EXPECT_GE(detectedAfter, Machine::kDeadStreamMs);
    EXPECT_LE(detectedAfter, Machine::kDeadStreamMs + Machine::kDeadStreamCheck.count());

    // A data-only connection may stay idle.
    auto idle = make(false);
    idle->beginConnecting();
    queue.advance();
    idle->transportConnected();
    queue.advance(5min);
    EXPECT_EQ(idle->state(), ConnectionState::Connected);
    idle->stop();
}

// Whoever closes a connection may drop it at once; its handlers must still hear the close. Other
// work of a connection that is gone is dropped.
TEST_F(ConnectionStateMachineTest, CloseHoldsTheOwnerUntilClosedOtherWorkDoesNot) {
    // The machine and its owner are both dropped right after close. The pending close still runs
    // every hook and handler, and only afterwards is the owner released.
    auto closing = make();
    closing->close();
    std::weak_ptr<PeerConnection> weakOwner = owner;
    owner.reset();
    closing.reset();
    queue.advance(1s);
    EXPECT_EQ(events, (std::vector<std::string>{"Closing", "hook:closing", "hook:finishing closed",
                                                "Closed"}));
    EXPECT_TRUE(weakOwner.expired());

    events.clear();
    owner = std::make_shared<fakes::FakePeerConnection>();
    auto connecting = make();
    connecting->beginConnecting();
    // The owner is dropped before the posted start runs. That work is dropped with it, so no event
    // is recorded and the state stays New.
    owner.reset();
    queue.advance(1min);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(connecting->state(), ConnectionState::New);
}

}  // namespace
}  // namespace marv::rtc::gst
