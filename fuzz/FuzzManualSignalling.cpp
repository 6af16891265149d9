// libFuzzer target: realtime frames' decoded data as it reaches the manual-signalling service,
// through the realtime wrapper, as a session-channel message and as presence data. The service
// runs over an in-memory realtime client and transport-less peer connections; one peer ("P") has
// entered the presence set and got an offer, so inputs reach the answer, offer and candidate
// handling.
#include "fuzz/FuzzManualSignalling.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/AuthService.h"
#include "fakes/FakePeerConnection.h"
#include "fakes/FakeRealtimeClient.h"
#include "fakes/ManualMainQueue.h"
#include "fakes/ScriptedHttpClient.h"
#include "net/HttpClient.h"
#include "rtc/JsonReader.h"
#include "rtc/PeerConnectionFactory.h"
#include "sharing/AblyClient.h"
#include "sharing/BindUser.h"
#include "sharing/BrindovaManualScreenShareService.h"

namespace {

using namespace marv;

constexpr const char* kSession = "t/m/screenshare";
constexpr const char* kPresence = "t/m/screenshare/pres";
constexpr const char* kClick = R"({"action":"left-click","posX":0.5,"posY":0.5})";

struct Harness {
    std::shared_ptr<fakes::ManualMainQueue> mainQueue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<sharing::BrindovaManualScreenShareService> service =
        std::make_shared<sharing::BrindovaManualScreenShareService>();
    // Made anew for every input: the fakes keep what they make, and a fuzzing run that kept
    // every input's clients and connections would grow until leak checking gave up.
    std::shared_ptr<fakes::FakePeerConnectionFactory> peerConnections;
    std::shared_ptr<fakes::FakeRealtimeClientFactory> realtimeClients;
    std::shared_ptr<fakes::FakeRealtimeClient> client;
    std::atomic<int> received{0};

    Harness() {
        platform::MainQueue::install(mainQueue);
        auto payload = std::make_shared<backend::AuthPayload>();
        payload->userid = "u1";
        payload->role = "presenter";
        backend::AuthService::setCurrentPayload(payload);
    }

    // A fresh session for every input, with nothing of the previous one left over.
    void reset() {
        service->disconnect();
        service->cleanup();
        mainQueue->run();
        client.reset();

        auto http = std::make_shared<fakes::ScriptedHttpClient>();
        http->setResponder([](const net::HttpRequest&) {
            return std::optional(
                fakes::ScriptedHttpClient::ok(R"({"Token":"rt","UserId":"u","TenantId":"t"})"));
        });
        net::HttpClient::install(http);
        peerConnections = std::make_shared<fakes::FakePeerConnectionFactory>();
        rtc::PeerConnectionFactory::install(peerConnections);
        realtimeClients = std::make_shared<fakes::FakeRealtimeClientFactory>();
        sharing::AblyClient::installClientFactory(realtimeClients);

        service->setSessionId(kSession);
        service->setOnMessageReceived(rtc::EventCallback::make(
            [this](const std::any&, const std::any&) { received.fetch_add(1); }));
        service->connect();
        client = realtimeClients->lastClient();
        client->setState(realtime::ConnectionState::Connected);
        enter("u2", "P");
    }

    void enter(const std::string& userId, const std::string& clientId) {
        sharing::BindUser user;
        user.id = userId;
        user.mhistory = clientId;
        realtime::PresenceMessage event;
        event.action = realtime::PresenceAction::Enter;
        event.clientId = userId;
        event.data = user.toJson();
        client->existingChannel(kPresence)->deliverPresence(event);
    }

    void run(std::string_view input) {
        reset();
        // The realtime client hands on decoded data; what it decodes went through the bounded
        // reader, so the input does too.
        auto parsed = rtc::JsonReader::parseStrict(input);
        if (!parsed) {
            return;
        }
        // Let inputs address this session's own identifier, which changes every run.
        if (parsed->is_object() && parsed->value("toClientId", nlohmann::json()) == "SELF") {
            (*parsed)["toClientId"] = service->clientId().value_or("");
        }
        realtime::Message message;
        message.data = *parsed;
        client->existingChannel(kSession)->deliver(message);
        realtime::PresenceMessage event;
        event.action = realtime::PresenceAction::Enter;
        event.clientId = "other";
        event.data = parsed->is_object() ? nlohmann::json(parsed->dump()) : *parsed;
        client->existingChannel(kPresence)->deliverPresence(event);
        mainQueue->run();
    }

    fuzz::ManualSignallingOutcome probe() {
        fuzz::ManualSignallingOutcome outcome;
        outcome.connectionsMade = peerConnections ? peerConnections->made().size() : 0;
        outcome.connectionsOpen = service->connectionsSnapshot().size();
        if (!client) {
            return outcome;
        }
        const int before = received.load();
        realtime::Message message;
        message.data = {{"tag", "screen"}, {"data", kClick}};
        client->existingChannel(kSession)->deliver(message);
        outcome.remoteControlArrives = received.load() == before + 1;
        return outcome;
    }
};

Harness& harness() {
    static Harness instance;
    return instance;
}

}  // namespace

namespace marv::fuzz {

ManualSignallingOutcome probeManualSignalling() {
    return harness().probe();
}

}  // namespace marv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness().run(std::string_view(reinterpret_cast<const char*>(data), size));
    // One input makes at most three connections (the announced peer's offer, an answer that wins
    // its tie-break, an offer to a member the input enters), never more than the bound, and
    // leaves the service taking remote control.
    const auto outcome = harness().probe();
    if (outcome.connectionsMade > 3 ||
        outcome.connectionsOpen > sharing::ScreenShareServiceBase::maxConnections ||
        !outcome.remoteControlArrives) {
        std::abort();
    }
    return 0;
}
