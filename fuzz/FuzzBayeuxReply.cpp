// A Bayeux reply body as the client reads it while it is joined to a conference: the first byte
// picks the request it answers (the handshake, the join's bind and subscribe, or a long-poll),
// the rest is the body. "@I" in the body stands for this member's instance channel and "@C" for
// the conference channel, so that deliveries reach the conference layer's signalling.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/FakePeerConnection.h"
#include "fakes/ManualScheduler.h"
#include "fakes/ScriptedHttpClient.h"
#include "pubsub/BayeuxClient.h"
#include "pubsub/SignallingConference.h"

namespace {

using marv::fakes::ScriptedHttpClient;

const std::string kChannel = "/tenant/meeting/screenshare";

std::string replaced(std::string text, const std::string& marker, const std::string& by) {
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + by.size())) {
        text.replace(at, marker.size(), by);
    }
    return text;
}

void runDue(marv::fakes::ManualScheduler& scheduler) {
    for (int i = 0; i < 1000 && scheduler.run() > 0; ++i) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int target = data[0] % 3;
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto http = std::make_shared<ScriptedHttpClient>();
    auto scheduler = std::make_shared<marv::fakes::ManualScheduler>();
    auto client = marv::pubsub::BayeuxClient::create("https://signal.test/t.ashx", http, scheduler);
    std::shared_ptr<marv::pubsub::SignallingConference> conference;
    std::vector<std::shared_ptr<marv::fakes::FakePeerConnection>> made;
    // As the service does: every handshake (again after a broken stream) joins anew.
    client->connect(R"({"token":"t"})", [&] {
        conference = marv::pubsub::SignallingConference::create(client);
        conference->join(
            kChannel, R"({"token":"t"})", [] {}, [](std::exception_ptr) {},
            [&](const marv::pubsub::Member&) -> marv::rtc::PeerConnectionPtr {
                auto connection = std::make_shared<marv::fakes::FakePeerConnection>();
                made.push_back(connection);
                return connection;
            });
    });
    runDue(*scheduler);
    body = replaced(
        std::move(body), "@I",
        marv::pubsub::SignallingConference::instanceChannel(kChannel, client->instanceId()));
    body = replaced(std::move(body), "@C", kChannel);

    // The answers that bring the client to the request under test.
    const std::vector<std::string> script{
        R"([{"channel":"/meta/handshake","successful":true,"clientId":"c1",)"
        R"("supportedConnectionTypes":["long-polling"],"ext":{"zorv.sessionId":"s1"}}])",
        R"([{"channel":"/meta/bind","successful":true},{"channel":"/meta/subscribe",)"
        R"("successful":true,"ext":{"zorv.subscribers":{}}}])"};
    for (int step = 0; step < target; ++step) {
        http->answer(ScriptedHttpClient::ok(script[step]));
        runDue(*scheduler);
    }
    // The join's POST waits before the first poll; the poll is the one answered last.
    const auto answerPoll = [&] {
        http->answerWhere(
            [](const marv::net::HttpRequest& r) {
                return r.body.find("/meta/connect") != std::string::npos;
            },
            ScriptedHttpClient::ok(body));
        runDue(*scheduler);
    };
    if (target == 2) {
        answerPoll();
        // A second poll reply with the same body: what the first one set up (connections,
        // advice) meets it again.
        answerPoll();
    } else {
        http->answer(ScriptedHttpClient::ok(body));
        runDue(*scheduler);
    }
    client->disconnect([] {});
    runDue(*scheduler);
    return 0;
}
