#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marv::realtime {

// Where the client connects: one host, its port and whether TLS is used.
struct Endpoint {
    std::string host;
    std::uint16_t port = 443;
    bool tls = true;

    // Reads an endpoint setting of the form "wss://host[:port]" or "ws://host[:port]" (the port
    // defaults to 443 and 80). Nothing else is accepted: no path, query, user or fragment, so a
    // setting cannot smuggle parameters into the connection URL. None for a malformed setting.
    static std::optional<Endpoint> parse(const std::string& setting);
    // As parse, for a setting that comes from outside the program (the environment): a plain
    // ws:// endpoint is taken only on the loopback addresses 127.0.0.1 and [::1], since the token
    // travels in the connection URL and would otherwise cross the network in clear. A host name
    // ("localhost" included) is not taken for plain text: resolving it may leave the machine.
    static std::optional<Endpoint> parseForToken(const std::string& setting);
};

// How a realtime client is made. The defaults are the service's usual client defaults; callers
// set what they need to differ.
struct ClientOptions {
    enum class Format { MessagePack, Json };

    // Token authentication with this token as it stands. It goes URL-encoded into the connection
    // URL and never into a log line. The client cannot renew it: a token the service refuses
    // ends in the state failed.
    std::string token;

    // TLS on (wss) to tlsPort, or off (ws) to port, on the default endpoint.
    bool tls = true;
    std::uint16_t tlsPort = 443;
    std::uint16_t port = 80;

    // Empty: the service's default endpoint, with its fallback hosts tried in turn when the
    // primary host cannot be reached. Otherwise an endpoint setting (see Endpoint::parse) naming
    // the one host, port and TLS choice to use, without fallbacks; tls/port above are ignored.
    // A malformed setting makes the client fail on connect().
    std::string endpoint;

    // Connect as soon as the client is made; otherwise wait for connect().
    bool autoConnect = true;
    // Whether this connection's own messages come back to its subscribers.
    bool echoMessages = true;
    // Messages published while not yet connected are kept and sent once connected (otherwise
    // they fail at once).
    bool queueMessages = true;

    Format format = Format::MessagePack;

    // PEM certificates trusted in addition to the system store (for loopback test servers).
    // Certificate verification itself is never switched off.
    std::vector<std::string> extraCaCertificatesPem;

    // Timers, as the service's client defaults. The service's CONNECTED may replace
    // connectionStateTtl; maxIdleInterval comes from it alone.
    std::chrono::milliseconds disconnectedRetryTimeout{15000};
    std::chrono::milliseconds suspendedRetryTimeout{30000};
    std::chrono::milliseconds realtimeRequestTimeout{10000};
    std::chrono::milliseconds channelRetryTimeout{15000};
    std::chrono::milliseconds connectionStateTtl{120000};
};

}  // namespace marv::realtime
