#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace marv::servers {

// An HTTP proxy on 127.0.0.1 (ephemeral port) that serves CONNECT tunnels only, as the proxies of
// networks that require one do. Every tunnel leads to 127.0.0.1 at the requested port, whatever
// host was named: tests name a host that only the proxy can reach (which shows the connection
// went through it), and the loopback servers behind answer for it. Any other request gets 405.
// Each connection runs on a thread of its own; every method may be called from any thread.
class LoopbackConnectProxy {
public:
    LoopbackConnectProxy();
    // Closes every tunnel and joins all threads.
    ~LoopbackConnectProxy();

    LoopbackConnectProxy(const LoopbackConnectProxy&) = delete;
    LoopbackConnectProxy& operator=(const LoopbackConnectProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>", the form the proxy settings take.
    std::string url() const;
    // The target ("host:port") of every CONNECT, in arrival order.
    std::vector<std::string> targets() const;

private:
    void acceptLoop();
    void serve(int client);
    void track(int fd);
    void untrack(int fd);

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::set<int> open_;
    std::vector<std::string> targets_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

}  // namespace marv::servers
