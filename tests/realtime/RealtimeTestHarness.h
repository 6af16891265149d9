/*
 * Test support for the realtime client. Recorder collects what one client reports, and
 * RealtimeHarness pairs a loopback server with a client factory that shares one manually run main
 * queue. Clients get options that point at that server, trust its CA certificate, do not connect
 * on their own and turn echo off. Their listeners append to a Recorder held by reference, so the
 * Recorder must outlive the client. Tests move forward only through pump, which runs queued tasks
 * until a condition holds or a wall-clock deadline passes.
 */
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/ManualMainQueue.h"
#include "realtime/RealtimeClient.h"
#include "realtime/WebSocketRealtimeClientFactory.h"
#include "servers/LoopbackRealtimeServer.h"

namespace marv::realtime::testing {

// What one client reported, in order. Filled on the main queue, which the test drains itself.
struct Recorder {
    std::vector<ConnectionStateChange> changes;
    std::vector<Message> messages;
    std::vector<PresenceMessage> presence;

    // Keeps only each change's current state, in order, so whole sequences can be compared.
    std::vector<ConnectionState> states() const {
        std::vector<ConnectionState> list;
        for (const auto& change : changes) {
            list.push_back(change.current);
        }
        return list;
    }
    // Counts how often one state was entered; a resume shows up as Connected reaching 2.
    std::size_t count(ConnectionState state) const {
        std::size_t n = 0;
        for (const auto& change : changes) {
            n += change.current == state ? 1 : 0;
        }
        return n;
    }
};

// Our client against a loopback server, with a manual main queue: real sockets, virtual timers.
class RealtimeHarness {
public:
    explicit RealtimeHarness(servers::LoopbackRealtimeServer::Options serverOptions = {})
        : queue(std::make_shared<fakes::ManualMainQueue>()),
          server(std::make_unique<servers::LoopbackRealtimeServer>(std::move(serverOptions))),
          factory(queue) {}

    ClientOptions options(const std::string& token = "token-1") const {
        ClientOptions options;
        options.token = token;
        options.endpoint = server->endpoint();
        // With autoConnect off, tests can register listeners and publish before they call
        // connect().
        options.autoConnect = false;
        options.echoMessages = false;
        // The server's own CA certificate, so TLS servers are trusted; tests clear this list to
        // watch an untrusted connect fail.
        options.extraCaCertificatesPem = {server->caCertificatePem()};
        return options;
    }

    std::shared_ptr<RealtimeClient> client(Recorder& recorder, ClientOptions clientOptions) {
        auto made = factory.create(std::move(clientOptions));
        // The Recorder is captured by reference and must stay alive as long as the client may
        // report.
        made->onConnectionStateChange([&recorder](const ConnectionStateChange& change) {
            recorder.changes.push_back(change);
        });
        return made;
    }
    std::shared_ptr<RealtimeClient> client(Recorder& recorder) {
        return client(recorder, options());
    }

    // Drains the main queue until the condition holds; socket events arrive in real time.
    bool pump(const std::function<bool()>& done,
              std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        // The deadline is wall-clock time, separate from the queue's virtual timers.
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            // Runs the queue before every check, so the condition is tested at least once even
            // with a zero deadline.
            queue->run();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            // Blocks up to 20 ms for a new task instead of spinning.
            queue->waitForTask(std::chrono::milliseconds(20));
        }
    }

    bool connect(const std::shared_ptr<RealtimeClient>& made) {
        made->connect();
        return pump([&] { return made->connectionState() == ConnectionState::Connected; });
    }

    // Subscribes and waits until attached.
    bool subscribe(const std::shared_ptr<RealtimeClient>& made, const std::string& channel,
                   Recorder& recorder) {
        auto handle = made->channel(channel);
        handle->subscribe(
            [&recorder](const Message& message) { recorder.messages.push_back(message); });
        return pump([&] { return handle->state() == ChannelState::Attached; });
    }

    // A sender and a receiver, both connected, the receiver subscribed to "session". Empty
    // pointers when that fails.
    std::pair<std::shared_ptr<RealtimeClient>, std::shared_ptr<RealtimeClient>> connectedPair(
        Recorder& sender, Recorder& receiver) {
        auto a = client(sender);
        auto b = client(receiver);
        // Stops at the first failing step, leaving the later ones undone and both pointers empty.
        if (!connect(a) || !connect(b) || !subscribe(b, "session", receiver)) {
            return {};
        }
        return {a, b};
    }

    std::shared_ptr<fakes::ManualMainQueue> queue;
    std::unique_ptr<servers::LoopbackRealtimeServer> server;
    WebSocketRealtimeClientFactory factory;
};

}  // namespace marv::realtime::testing
