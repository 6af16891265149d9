// The sharing side of the browser test of the manual signalling mode: the process-wide conference
// service of mode 15 sharing a solid-colour desktop (a scripted window server), with the loopback
// back end (realtime token) and a loopback realtime server (plain WebSocket) in this process.
// Writes one line per event to standard output:
//   "ready <realtime port> <session channel>"  once the service listens on its channel
//   "message <remote-control JSON as parsed>"  per onMessageReceived
//   "connected" / "disconnected"                per onClientConnected / onDisconnect
// Arguments: colour (hex 0xAARRGGBB). Ends when standard input closes.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <any>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "backend/AuthService.h"
#include "fakes/FakeWindowServer.h"
#include "platform/MainQueue.h"
#include "platform/WindowServer.h"
#include "platform/qt/QtMainQueue.h"
#include "realtime/WebSocketRealtimeClientFactory.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "servers/InstalledBackend.h"
#include "servers/LoopbackRealtimeServer.h"
#include "sharing/AblyClient.h"
#include "sharing/ScreenShareMessage.h"
#include "sharing/ScreenShareService.h"

using namespace marv;

namespace {

constexpr const char* kSessionId = "tenant-3/meeting-5/screenshare";
std::mutex outputMutex;

void report(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::uint32_t colour = argc > 1 ? std::stoul(argv[1], nullptr, 16) : 0xFF2080E0u;

    platform::MainQueue::install(std::make_shared<platform::qt::QtMainQueue>());
    servers::InstalledBackend::get();
    servers::LoopbackRealtimeServer realtimeServer;
    rtc::gst::GstPeerConnection::Options options;
    options.loopbackOnly = true;
    rtc::PeerConnectionFactory::install(
        std::make_shared<rtc::gst::GstPeerConnectionFactory>(options));
    auto windowServer = std::make_shared<fakes::FakeWindowServer>();
    windowServer->setScreenImage(fakes::FakeWindowServer::solidImage(320, 240, colour));
    platform::WindowServer::install(windowServer);
    sharing::AblyClient::installClientFactory(
        std::make_shared<realtime::WebSocketRealtimeClientFactory>());
    sharing::AblyClient::setRealtimeEndpoint(realtimeServer.endpoint());

    auto payload = std::make_shared<backend::AuthPayload>();
    payload->userid = "presenter-1";
    payload->username = "Presenter";
    payload->role = "presenter";
    payload->access_token = "access-token-1";
    payload->meetingId = "meeting-5";
    backend::AuthService::setCurrentPayload(payload);

    sharing::ScreenShareService::mode = sharing::ScreenShareService::kManualMode;
    auto service = sharing::ScreenShareService::shared();
    service->setSessionId(kSessionId);
    const std::string ready =
        "ready " + std::to_string(realtimeServer.port()) + " " + std::string(kSessionId);
    service->setOnConnect(rtc::EventCallback::make([ready] { report(ready); }));
    service->setOnClientConnected(rtc::EventCallback::make([] { report("connected"); }));
    service->setOnDisconnect(rtc::EventCallback::make([] { report("disconnected"); }));
    service->setOnMessageReceived(
        rtc::EventCallback::make([](const std::any&, const std::any& message) {
            report("message " + std::any_cast<sharing::ScreenShareMessage>(message).toJson());
        }));

    service->startLocalMedia(0, false, 1.0, 1.0)
        ->then([service](const rtc::Promise::Value&) { service->connect(); },
               [](const std::exception_ptr&) { report("failed to start the local media"); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            app.quit();
        }
    });
    const int code = app.exec();
    service->disconnect();
    service->cleanup();
    return code;
}
