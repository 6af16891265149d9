// The sharing side of the viewer test: our conference service with its real capture of a solid
// X window, joined through the local platform, as the session driver runs it. Reports on standard
// output, one line each: "window <id> <x> <y> <width> <height>", "connected" (the conference join
// completed), "client-connected", "disconnect", "message <json>" per remote-control message,
// "ended", "error <text>". Commands on standard input: "end" (disconnect, stop the media, clean
// up), "start" (a new session in the same process), "quit".
// Usage: e2e_engine_sharer <api host> <CA PEM file> <session id> <colour RRGGBB>, with the
// platform's access token in MARV_E2E_ACCESS_TOKEN (its conference server asks for it).
#include <any>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <nlohmann/json.hpp>

#include "backend/AuthService.h"
#include "backend/Environment.h"
#include "net/QtHttpClient.h"
#include "platform/MainQueue.h"
#include "platform/WindowServer.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/x11/X11WindowServer.h"
#include "pubsub/BayeuxClientFactory.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "sharing/BrindovaScreenShareService.h"
#include "sharing/ScreenShareMessage.h"
#include "support/StandardErrorLog.h"
#include "support/X11TestWindow.h"

using namespace marv;

namespace {

std::mutex outputMutex;
void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: e2e_engine_sharer <api host> <CA file> <session id> <RRGGBB>\n";
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::ifstream caFile(argv[2]);
    std::string caPem{std::istreambuf_iterator<char>(caFile), std::istreambuf_iterator<char>()};
    const std::uint32_t colour = static_cast<std::uint32_t>(std::stoul(argv[4], nullptr, 16));

    backend::Environment::setApiHost(argv[1]);
    platform::MainQueue::install(std::make_shared<platform::qt::QtMainQueue>());
    net::QtHttpClient::Options httpOptions;
    httpOptions.extraCaCertificatesPem.push_back(caPem);
    auto http = std::make_shared<net::QtHttpClient>(httpOptions);
    net::HttpClient::install(http);
    rtc::PeerConnectionFactory::install(std::make_shared<rtc::gst::GstPeerConnectionFactory>());
    // Why a connection failed, in the test's log.
    rtc::Log::setProvider(std::make_shared<support::StandardErrorLog>("sharer", outputMutex));
    auto windowServer = platform::x11::X11WindowServer::create();
    if (!windowServer) {
        say("error no X display");
        return 1;
    }
    platform::WindowServer::install(windowServer);

    testsupport::X11TestWindow::Options windowOptions;
    windowOptions.x = 200;
    windowOptions.y = 150;
    windowOptions.width = 480;
    windowOptions.height = 320;
    windowOptions.colour = colour;
    windowOptions.title = "Shared test window";
    auto window = testsupport::X11TestWindow::create(windowOptions);
    if (!window) {
        say("error no test window");
        return 1;
    }
    const auto [x, y] = window->rootPosition();
    say("window " + std::to_string(window->id()) + " " + std::to_string(x) + " " +
        std::to_string(y) + " 480 320");

    auto payload = std::make_shared<backend::AuthPayload>();
    payload->userid = "presenter-1";
    payload->username = "Presenter";
    payload->role = "presenter";
    const char* token = std::getenv("MARV_E2E_ACCESS_TOKEN");
    payload->access_token = token ? token : "";
    backend::AuthService::setCurrentPayload(payload);

    auto service = std::make_shared<sharing::BrindovaScreenShareService>(
        std::make_shared<pubsub::BayeuxClientFactory>(http));
    const std::string sessionId = argv[3];
    const std::uint32_t windowId = window->id();
    // As the session driver does for every session: the clean-up of the last one emptied the
    // session identifier, the user name and two of the callbacks.
    auto startSession = [service, sessionId, windowId] {
        service->setSessionId(sessionId);
        service->setUsername("Presenter");
        service->setOnClientConnected(rtc::EventCallback::make([] { say("client-connected"); }));
        service->setOnDisconnect(rtc::EventCallback::make([] { say("disconnect"); }));
        service->setOnMessageReceived(
            rtc::EventCallback::make([](const std::any&, const std::any& value) {
                const auto& m = std::any_cast<const sharing::ScreenShareMessage&>(value);
                nlohmann::json line = {{"action", m.action},
                                       {"posX", m.posX},
                                       {"posY", m.posY},
                                       {"key", m.key},
                                       {"orginX", m.orginX},
                                       {"orginY", m.orginY},
                                       {"hasControl", m.hasControl}};
                say("message " + line.dump());
            }));
        service->startLocalMedia(windowId, true, 1.0, 1.0)
            ->thenChain([service](const std::any&) { return service->connect(); })
            ->then(
                [](const std::any&) { say("connected"); },
                [](const std::exception_ptr& e) { say("error " + rtc::Exception::describe(e)); });
    };
    auto endSession = [service] {
        service->disconnect()
            ->thenChain([service](const std::any&) { return service->stopLocalMedia(); })
            ->then(
                [service](const std::any&) {
                    service->cleanup();
                    say("ended");
                },
                [](const std::exception_ptr& e) { say("error " + rtc::Exception::describe(e)); });
    };
    startSession();

    std::thread([startSession, endSession, &app] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            if (line == "end") {
                endSession();
            } else if (line == "start") {
                startSession();
            }
        }
        QMetaObject::invokeMethod(&app, [&app] { app.quit(); });
    }).detach();

    const int status = app.exec();
    std::_Exit(status);
}
