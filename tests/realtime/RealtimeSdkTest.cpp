/*
 * Runs Node scripts that use the service's SDK against the loopback server and against this
 * client, talking to each script over lines on its standard streams. NodeScript starts a script in
 * the source tree's tests/realtime/sdk directory, buffers its output and returns one meaningful
 * line per call; go() answers a STEP. The fidelity test runs once per framing. The interop test
 * puts our client, pumped through the harness, and the script into the same channels.
 */
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "realtime/RealtimeTestHarness.h"

namespace marv::realtime {
namespace {

using testing::RealtimeHarness;
using testing::Recorder;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// One script of tests/realtime/sdk under Node, talking lines: "STEP <name>" waits for a line on
// its input, "PASS" and "FAIL <why>" end it.
class NodeScript {
public:
    NodeScript(const std::string& script, const QStringList& arguments) {
        // MARV_SOURCE_DIR locates the source tree; without it the path is taken relative to the
        // current directory.
        const char* source = std::getenv("MARV_SOURCE_DIR");
        const QString dir = QString::fromUtf8(source ? source : ".") + "/tests/realtime/sdk";
        process_.setWorkingDirectory(dir);
        // The script's stderr goes straight to the test's own, so only stdout is parsed into
        // lines.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(MARV_NODE_EXECUTABLE),
                       QStringList{dir + "/" + QString::fromStdString(script)} + arguments);
    }
    // Kills the child in whatever state it is in and waits up to 5 s, so a failed test does not
    // leave Node running.
    ~NodeScript() {
        process_.kill();
        process_.waitForFinished(5000);
    }

    // The next line that is not "INFO ...", or none at the deadline. `tick` runs between reads.
    std::optional<std::string> nextLine(
        const std::function<void()>& tick = [] {}, std::chrono::milliseconds deadline = 60s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            // Buffered lines are taken first, so several lines read in one chunk come back one per
            // call without waiting again.
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                // Every line, INFO included, goes to log_, which the tests print when a check
                // fails.
                log_ += line + "\n";
                if (!line.starts_with("INFO ")) {
                    return line;
                }
                continue;
            }
            // The deadline is checked only when no full line is buffered, so a line already
            // received is returned even past it.
            if (std::chrono::steady_clock::now() >= end) {
                return std::nullopt;
            }
            // Each wait lasts at most 20 ms, so tick keeps running the caller's queue while the
            // child is silent.
            process_.waitForReadyRead(20);
            buffer_ += process_.readAllStandardOutput().toStdString();
            tick();
        }
    }
    void go() {
        process_.write("go\n");
        process_.waitForBytesWritten(1000);
    }
    const std::string& log() const { return log_; }

private:
    QProcess process_;
    std::string buffer_;
    std::string log_;
};

class SdkFidelityTest : public ::testing::TestWithParam<const char*> {};

// The service's own SDK accepts the loopback server: token connect, attach, publish and
// subscribe, presence enter and get, and a lost transport resumed with nothing lost or doubled.
TEST_P(SdkFidelityTest, OfficialSdkWorksAgainstTheLoopbackServer) {
    servers::LoopbackRealtimeServer server;
    NodeScript script("fidelity.js", {QString::number(server.port()), GetParam()});
    auto line = script.nextLine();
    // The script stops where it wants the transport cut; the server drops transports before go()
    // lets it continue.
    ASSERT_EQ(line, "STEP drop") << script.log();
    server.dropTransports();
    script.go();
    line = script.nextLine();
    EXPECT_EQ(line, "PASS") << script.log();
    std::size_t resumes = 0;
    for (const auto& query : server.upgradeQueries()) {
        // A query counts once, however often it contains resume=.
        resumes += query.find("resume=") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(resumes, 2u);
}

INSTANTIATE_TEST_SUITE_P(Framings, SdkFidelityTest, ::testing::Values("msgpack", "json"));

// Our client and the SDK in one channel see each other's messages and presence.
TEST(SdkInteropTest, OurClientAndTheSdkSeeEachOther) {
    RealtimeHarness h;
    Recorder ours;
    auto client = h.client(ours);
    ASSERT_TRUE(h.connect(client));
    ASSERT_TRUE(h.subscribe(client, "t1/m9/screenshare", ours));
    auto presence = client->channel("t1/m9/screenshare/pres");
    presence->subscribePresence(
        [&](const PresenceMessage& event) { ours.presence.push_back(event); });
    ASSERT_TRUE(h.pump([&] { return presence->state() == ChannelState::Attached; }));

    NodeScript script("interop.js", {QString::number(h.server->port())});
    // Runs our client's main queue while the test waits on the script, so our side keeps working
    // during the wait.
    const auto tick = [&] { h.queue->run(); };
    ASSERT_EQ(script.nextLine(tick), "STEP ready") << script.log();
    script.go();
    ASSERT_TRUE(h.pump([&] {
        // The 1 ms read keeps draining the script's output inside pump, and its result is ignored.
        script.nextLine(tick, 1ms);
        return !ours.messages.empty() && !ours.presence.empty();
    }));
    EXPECT_EQ(ours.messages[0].name, "publish");
    EXPECT_EQ(ours.messages[0].data["tag"], "offer");
    EXPECT_EQ(ours.messages[0].data["data"], "{\"sdp\":\"v=0\"}");
    EXPECT_EQ(ours.presence[0].clientId, "sdk-user");
    EXPECT_EQ(ours.presence[0].action, PresenceAction::Enter);
    EXPECT_EQ(ours.presence[0].data,
              (Json{{"id", "sdk-user"}, {"name", "SDK"}, {"role", "viewer"}}));

    // Goes out after our side has seen the script's message and presence; the script's closing
    // PASS is the only check of what it received.
    presence->enterClient("cpp-user", {{"id", "cpp-user"}, {"name", "C"}, {"role =", "presenter"}});
    client->channel("t1/m9/screenshare")
        ->publish("publish", {{"tag", "answer"},
                              {"clientId", "cpp-user"},
                              {"role", "presenter"},
                              {"toClientId", "sdk-user"},
                              {"data", "{}"}});
    EXPECT_EQ(script.nextLine(tick), "PASS") << script.log();
}

}  // namespace
}  // namespace marv::realtime
