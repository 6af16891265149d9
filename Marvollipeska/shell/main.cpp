#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/Environment.h"
#include "net/HttpClient.h"
#include "net/QtHttpClient.h"
#include "platform/DesktopServices.h"
#include "platform/EventPoster.h"
#include "platform/MainQueue.h"
#include "platform/OverlayWindows.h"
#include "platform/Screens.h"
#include "platform/SyslogSystemLog.h"
#include "platform/SystemLog.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "platform/qt/QtDesktopServices.h"
#include "platform/qt/QtInstanceChannel.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtScreens.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11OverlayWindows.h"
#include "platform/x11/X11Screens.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/X11Workspace.h"
#include "pubsub/BayeuxClientFactory.h"
#include "realtime/ClientOptions.h"
#include "realtime/WebSocketRealtimeClientFactory.h"
#include "rtc/Log.h"
#include "rtc/PeerConnectionFactory.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "sharing/AblyClient.h"
#include "sharing/ScreenShareService.h"
#include "shell/AppDelegate.h"
#include "shell/ShellTexts.h"

using namespace marv;

int main(int argc, char** argv) {
    // A launch link carries the user's tokens, and /proc/<pid>/cmdline is readable by every local
    // user for the life of the process: the arguments are copied, and their text in the original
    // array wiped, before anything else runs.
    std::vector<std::string> arguments(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        std::memset(argv[i], 0, std::strlen(argv[i]));
    }
    // Qt keeps the array it is given for the life of the application and takes its own options
    // out of it, so it gets one of ours.
    std::vector<char*> qtArgv;
    for (auto& argument : arguments) {
        qtArgv.push_back(argument.data());
    }
    qtArgv.push_back(nullptr);
    // Window lists, positions, shapes and XTest input exist only on X11: under a Wayland session
    // Qt would pick its Wayland platform, where none of them work. XWayland serves the X11 one.
    // Another explicit choice (offscreen, for a headless run) stands.
    if (const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
        chosen.isEmpty() || chosen.contains("wayland")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int qtArgc = argc;
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("Marvollipeska"));
    // A tray application: closing a window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    std::vector<std::string> links;
    for (int i = 1; i < qtArgc; ++i) {
        links.emplace_back(qtArgv[i]);
    }

    platform::SystemLog::install(std::make_shared<platform::SyslogSystemLog>());
    const auto refuse = [](const std::string& reason) {
        const std::string line = std::string(shell::texts::kInstanceRefused) + reason;
        std::cerr << line << std::endl;
        platform::SystemLog::get()->write(platform::SystemLogPriority::Error, line);
        return 1;
    };

    // One instance per user: a second start hands its launch link to the first and ends.
    const std::string instanceName(shell::texts::kInstanceName);
    std::string folderError;
    const auto folder = platform::qt::QtInstanceChannel::userFolder(instanceName, folderError);
    if (!folder) {
        return refuse(folderError);
    }
    // Set before the event loop runs, which is when links from later starts are read.
    std::shared_ptr<shell::AppDelegate> delegate;
    platform::qt::QtInstanceChannel channel(*folder, instanceName);
    const auto outcome = channel.start(links, [&delegate](const std::string& link) {
        if (delegate) {
            delegate->handleLaunchUrl(link);
        }
    });
    if (outcome.role == platform::qt::QtInstanceChannel::Role::HandedOver) {
        return 0;
    }
    if (outcome.role == platform::qt::QtInstanceChannel::Role::Failed) {
        return refuse(outcome.reason);
    }

    platform::MainQueue::install(std::make_shared<platform::qt::QtMainQueue>());
    // MARVOLLIPESKA_EXTRA_CA names a PEM file with one more certificate authority to trust for
    // this run (a local platform with its own certificate), for the web calls and the realtime
    // connection alike; verification itself stays on.
    net::QtHttpClient::Options httpOptions;
    if (const char* caPath = std::getenv("MARVOLLIPESKA_EXTRA_CA"); caPath && *caPath) {
        std::ifstream in(caPath, std::ios::binary);
        std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            std::cerr << rtc::Log::format(shell::texts::kNoExtraCaCertificate, {caPath})
                      << std::endl;
            return 1;
        }
        httpOptions.extraCaCertificatesPem.push_back(std::move(pem));
    }
    // MARVOLLIPESKA_REALTIME_ENDPOINT names the realtime service for this run (a local one):
    // "wss://host[:port]", or "ws://" to 127.0.0.1 or [::1] only. Unset: the service's own.
    if (const char* endpoint = std::getenv("MARVOLLIPESKA_REALTIME_ENDPOINT");
        endpoint && *endpoint) {
        if (!realtime::Endpoint::parseForToken(endpoint)) {
            std::cerr << rtc::Log::format(shell::texts::kBadRealtimeEndpoint, {endpoint})
                      << std::endl;
            return 1;
        }
        sharing::AblyClient::setRealtimeEndpoint(endpoint);
    }
    // MARVOLLIPESKA_TURN_HOST names the STUN and TURN host for this run (a local platform, which
    // has none of its own: a loopback host spares the lookups of the service's). Unset: the
    // service's own.
    if (const char* turnHost = std::getenv("MARVOLLIPESKA_TURN_HOST"); turnHost && *turnHost) {
        // The ports are the service's own (3478 and 443): a port of its own is not taken.
        const std::string_view host(turnHost);
        const bool hasPort =
            host.front() == '[' ? host.back() != ']' : host.find(':') != std::string_view::npos;
        if (!backend::Environment::isValidHost(host) || hasPort) {
            std::cerr << rtc::Log::format(shell::texts::kBadTurnHost, {turnHost}) << std::endl;
            return 1;
        }
        backend::Environment::setTurnHost(turnHost);
    }
    net::HttpClient::install(std::make_shared<net::QtHttpClient>(httpOptions));
    rtc::PeerConnectionFactory::install(std::make_shared<rtc::gst::GstPeerConnectionFactory>());
    sharing::ScreenShareService::installClientFactory(
        std::make_shared<pubsub::BayeuxClientFactory>());
    sharing::AblyClient::installClientFactory(
        std::make_shared<realtime::WebSocketRealtimeClientFactory>(
            nullptr, httpOptions.extraCaCertificatesPem));
    platform::DesktopServices::install(std::make_shared<platform::qt::QtDesktopServices>());
    // Screens in X pixels from the server itself (RandR monitors, the root window), like the
    // window list and the capture; Qt's own screens only when the display has none to offer.
    if (auto screens = platform::x11::X11Screens::create()) {
        platform::Screens::install(screens);
    } else {
        platform::Screens::install(std::make_shared<platform::qt::QtScreens>());
    }
    if (auto windowServer = platform::x11::X11WindowServer::create()) {
        platform::WindowServer::install(windowServer);
        platform::Workspace::install(platform::x11::X11Workspace::create(windowServer));
    } else {
        std::cerr << shell::texts::kNoXDisplay << std::endl;
    }
    platform::EventPoster::install(platform::x11::X11EventPoster::create());
    platform::OverlayWindows::install(platform::x11::X11OverlayWindows::create());

    delegate = std::make_shared<shell::AppDelegate>();
    delegate->applicationDidFinishLaunching();

    std::cout << shell::texts::kWaitingForLaunchLink << std::endl;
    for (const auto& link : links) {
        platform::MainQueue::main().post([delegate, link] { delegate->handleLaunchUrl(link); });
    }
    return app.exec();
}
