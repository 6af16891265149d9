#pragma once

#include <functional>
#include <string>

#include <QNetworkProxy>
#include <QUrl>

namespace marv::net {

// The proxy that a connection to a URL goes through, from the environment variables that Linux
// programs read (as curl reads them): `https_proxy` (or `HTTPS_PROXY`) for https and wss,
// `http_proxy` for http and ws (the upper-case form is not trusted, since a web server's CGI
// sets it from a request header), `all_proxy` (or `ALL_PROXY`) when the scheme's own is unset,
// and `no_proxy` (or `NO_PROXY`): comma-separated host names (matched with their subdomains),
// IP addresses, CIDR ranges, or `*` for every host. A proxy is "host:port" or "http://",
// "socks5://" or "socks5h://" followed by [user:password@]host[:port] (port 1080 when absent); a
// proxy of any other scheme is not used. Loopback hosts are always reached directly: a local
// service is never sent through a proxy, which could not reach it. An HTTP proxy serves as a
// CONNECT tunnel, so TLS is still verified against the end host.
class NetworkProxy {
public:
    // The value of an environment variable, or empty when unset.
    using Lookup = std::function<std::string(const char* name)>;

    static QNetworkProxy forUrl(const QUrl& url);
    static QNetworkProxy forUrl(const QUrl& url, const Lookup& environment);
};

}  // namespace marv::net
