#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/HttpClient.h"

namespace marv::net {

// HttpClient over Qt Network, running on its own worker thread so that replies never wait for
// the main thread. TLS is always verified: against the system trust store plus the extra CA
// certificates of the options (for loopback test servers). Redirects are followed only to https
// and never carry the Authorization header to another host; a redirect that is not followed is
// returned as the 3xx reply itself. No cookies are stored or sent and nothing is cached.
// HTTP/1.1 over Qt's sockets: each request goes on a connection of its own with exactly the
// caller's headers (plus Host and, with a body, Content-Length), and is never sent again behind
// the caller's back. A reply cut short, or bytes that do not form an HTTP reply, never pass for
// a reply. A method, header name or header value holding CR, LF or NUL is never sent: the
// request completes with a transport error without any connection being made. A request fails
// with a transport error after its silence time-out or after its overall deadline, whichever
// comes first. The user's proxy settings (https_proxy, http_proxy, no_proxy) are honoured, with
// TLS still verified end to end through the proxy's tunnel; loopback hosts are always reached
// directly.
class QtHttpClient : public HttpClient {
public:
    struct Options {
        // PEM certificates trusted in addition to the system store.
        std::vector<std::string> extraCaCertificatesPem;
        int maxRedirects = 10;
    };

    QtHttpClient();
    explicit QtHttpClient(Options options);
    // Stops the worker thread; requests still pending complete with a transport error first.
    // May run in one of the client's own completions (on its worker thread).
    ~QtHttpClient() override;

    QtHttpClient(const QtHttpClient&) = delete;
    QtHttpClient& operator=(const QtHttpClient&) = delete;

    // Runs on: HTTP worker thread (the completion, exactly once).
    void send(HttpRequest request, Completion completion) override;

private:
    class Worker;
    struct Impl;
    std::unique_ptr<Impl> impl_;

    // Every client's worker ends when the application object goes (see the constructor).
    static std::mutex& liveClientsMutex();
    static std::set<Impl*>& liveClients();
    static void stopLiveClients();
};

}  // namespace marv::net
