#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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
#include "rtc/PeerConnectionFactory.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "sharing/AblyClient.h"
#include "sharing/ScreenShareService.h"
#include "shell/AppDelegate.h"
#include "shell/ShellTexts.h"

using namespace marv;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marvollipeska"));
    // A tray application: closing a window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    std::vector<std::string> links;
    for (int i = 1; i < argc; ++i) {
        links.emplace_back(argv[i]);
    }

    // One instance per user: a second start hands its launch link to the first and ends.
    platform::qt::QtInstanceChannel channel(std::string(shell::texts::kInstanceSocketPrefix) +
                                            std::to_string(::getuid()));
    if (channel.sendToRunning(links)) {
        return 0;
    }

    platform::SystemLog::install(std::make_shared<platform::SyslogSystemLog>());
    platform::MainQueue::install(std::make_shared<platform::qt::QtMainQueue>());
    // MARVOLLIPESKA_EXTRA_CA names a PEM file with one more certificate authority to trust for
    // this run (a local platform with its own certificate), for the web calls and the realtime
    // connection alike; verification itself stays on.
    net::QtHttpClient::Options httpOptions;
    if (const char* caPath = std::getenv("MARVOLLIPESKA_EXTRA_CA"); caPath && *caPath) {
        std::ifstream in(caPath, std::ios::binary);
        std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            std::cerr << "MARVOLLIPESKA_EXTRA_CA: no PEM certificate in " << caPath << std::endl;
            return 1;
        }
        httpOptions.extraCaCertificatesPem.push_back(std::move(pem));
    }
    // MARVOLLIPESKA_REALTIME_ENDPOINT names the realtime service for this run (a local one):
    // "wss://host[:port]", or "ws://" to 127.0.0.1 or [::1] only. Unset: the service's own.
    if (const char* endpoint = std::getenv("MARVOLLIPESKA_REALTIME_ENDPOINT");
        endpoint && *endpoint) {
        if (!realtime::Endpoint::parseForToken(endpoint)) {
            std::cerr << "MARVOLLIPESKA_REALTIME_ENDPOINT: not wss://host[:port], nor ws:// to "
                         "127.0.0.1 or [::1]: "
                      << endpoint << std::endl;
            return 1;
        }
        sharing::AblyClient::setRealtimeEndpoint(endpoint);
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
        std::cerr << "No X display: windows cannot be listed or captured." << std::endl;
    }
    platform::EventPoster::install(platform::x11::X11EventPoster::create());
    platform::OverlayWindows::install(platform::x11::X11OverlayWindows::create());

    auto delegate = std::make_shared<shell::AppDelegate>();
    delegate->applicationDidFinishLaunching();
    channel.listen([delegate](const std::string& link) { delegate->handleLaunchUrl(link); });

    std::cout << shell::texts::kWaitingForLaunchLink << std::endl;
    for (const auto& link : links) {
        platform::MainQueue::main().post([delegate, link] { delegate->handleLaunchUrl(link); });
    }
    return app.exec();
}
