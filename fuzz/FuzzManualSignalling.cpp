// libFuzzer target: realtime frames' decoded data as it reaches the manual-signalling service,
// through the realtime wrapper, as a session-channel message and as presence data. The service
// runs over an in-memory realtime client and transport-less peer connections.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/AuthService.h"
#include "fakes/FakePeerConnection.h"
#include "fakes/FakeRealtimeClient.h"
#include "fakes/ManualMainQueue.h"
#include "fakes/ScriptedHttpClient.h"
#include "net/HttpClient.h"
#include "rtc/PeerConnectionFactory.h"
#include "sharing/AblyClient.h"
#include "sharing/BrindovaManualScreenShareService.h"

namespace {

using namespace marv;

constexpr const char* kSession = "t/m/screenshare";

struct Harness {
    std::shared_ptr<fakes::ManualMainQueue> mainQueue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<fakes::FakeRealtimeClientFactory> realtimeClients =
        std::make_shared<fakes::FakeRealtimeClientFactory>();
    std::shared_ptr<sharing::BrindovaManualScreenShareService> service =
        std::make_shared<sharing::BrindovaManualScreenShareService>();
    std::shared_ptr<fakes::FakeRealtimeClient> client;

    Harness() {
        platform::MainQueue::install(mainQueue);
        auto http = std::make_shared<fakes::ScriptedHttpClient>();
        http->setResponder([](const net::HttpRequest&) {
            return std::optional(
                fakes::ScriptedHttpClient::ok(R"({"Token":"rt","UserId":"u","TenantId":"t"})"));
        });
        net::HttpClient::install(http);
        rtc::PeerConnectionFactory::install(std::make_shared<fakes::FakePeerConnectionFactory>());
        sharing::AblyClient::installClientFactory(realtimeClients);
        auto payload = std::make_shared<backend::AuthPayload>();
        payload->userid = "u1";
        payload->role = "presenter";
        backend::AuthService::setCurrentPayload(payload);
        service->setSessionId(kSession);
        service->setOnMessageReceived(
            rtc::EventCallback::make([](const std::any&, const std::any&) {}));
    }

    // A fresh session for every input, so one input's connections do not meet the next one's.
    void reset() {
        service->disconnect();
        mainQueue->run();
        service->setSessionId(kSession);
        service->connect();
        client = realtimeClients->lastClient();
        client->setState(realtime::ConnectionState::Connected);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.reset();
    auto parsed = nlohmann::json::parse(data, data + size, nullptr, false);
    if (parsed.is_discarded()) {
        return 0;
    }
    // Let inputs address this session's own identifier, which changes every run.
    if (parsed.is_object() && parsed.value("toClientId", nlohmann::json()) == "SELF") {
        parsed["toClientId"] = harness.service->clientId().value_or("");
    }
    realtime::Message message;
    message.data = parsed;
    harness.client->existingChannel(kSession)->deliver(message);
    realtime::PresenceMessage event;
    event.action = realtime::PresenceAction::Enter;
    event.clientId = "other";
    event.data = parsed.is_object() ? nlohmann::json(parsed.dump()) : parsed;
    harness.client->existingChannel(std::string(kSession) + "/pres")->deliverPresence(event);
    return 0;
}
