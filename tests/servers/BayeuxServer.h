#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace marv::servers {

// The server side of the publish/subscribe signalling, independent of transport: it takes the
// body of one POST and answers it, at once or later (a held long-poll). Clients, their bound
// records and subscriptions live in memory; subscribers of "/zorv/subscribers" + a channel hear
// when clients subscribe to or leave that channel; publications reach every subscriber with the
// publishing client in "zorv.publishing".
class BayeuxServer {
public:
    // The reply body, or none to drop the request without an answer (a broken connection).
    // Runs on: the thread that handles the request or the one whose action answers a held poll.
    using Reply = std::function<void(std::optional<std::string> body)>;

    struct Options {
        // Long-poll hold time, sent as "zorv.timeout".
        std::chrono::milliseconds hold{25000};
    };

    BayeuxServer();
    explicit BayeuxServer(Options options);

    // Handles one POST body; the reply runs exactly once.
    void handle(const std::string& body, Reply reply);

    // Refuse every handshake from now on with this error code (801...), or accept again (none).
    void refuseHandshakes(std::optional<int> code);
    // Drops every held long-poll without an answer and forgets those clients, as a server whose
    // connections broke would.
    void breakPolls();
    // Forgets every client (a restarted server): their next requests are refused with advice to
    // handshake again.
    void restart();
    // Answers the polls held longer than the hold time with an empty delivery.
    void expireHolds();

    // Every message received so far, in order.
    std::vector<nlohmann::json> received() const;
    std::size_t clientCount() const;
    std::size_t heldPolls() const;
    // The bound records of a client (empty object when unknown).
    nlohmann::json boundRecords(const std::string& clientId) const;

private:
    struct HeldPoll {
        nlohmann::json answer;
        Reply reply;
        std::chrono::steady_clock::time_point since;
    };
    struct ClientState {
        std::string sessionId;
        nlohmann::json records = nlohmann::json::object();
        std::set<std::string> channels;
        std::vector<nlohmann::json> queue;
        std::optional<HeldPoll> poll;
    };
    using Replies = std::vector<std::pair<Reply, std::optional<std::string>>>;

    nlohmann::json handleMessage(const nlohmann::json& message, Reply& reply, bool& held,
                                 Replies& later);
    nlohmann::json clientObject(const std::string& clientId) const;
    void queueFor(const std::string& clientId, nlohmann::json message, Replies& later);
    void notify(const std::string& channel, const std::string& clientId, const char* type,
                Replies& later);
    void removeClient(const std::string& clientId, Replies& later);
    void flushPoll(ClientState& client, Replies& later);

    const Options options_;
    mutable std::mutex mutex_;
    std::map<std::string, ClientState> clients_;
    std::map<std::string, std::set<std::string>> subscribers_;
    std::optional<int> refuseCode_;
    std::uint64_t nextClient_ = 1;
    std::vector<nlohmann::json> received_;
};

}  // namespace marv::servers
