/*
 * Implements the in-memory Bayeux-style server: handle parses a POST body as a JSON array of
 * messages and passes each one to handleMessage under the mutex. Replies that a message triggers
 * for held polls are collected in a Replies list and run only after the mutex is released, so a
 * reply callback that sends the next request into the server does not deadlock. A /meta/connect
 * turns the whole request into a held poll, whose reply flushPoll sends later together with the
 * queued deliveries. breakPolls, restart and expireHolds are the test hooks that end held polls in
 * different ways.
 */
#include "servers/BayeuxServer.h"

#include <utility>

namespace marv::servers {

namespace {

using nlohmann::json;

constexpr const char* kSubscribersPrefix = "/zorv/subscribers";

// Returns the string member name of object, or an empty string when object is not an object, lacks
// the member or holds a non-string there.
std::string text(const json& object, const char* name) {
    if (object.is_object() && object.contains(name) && object[name].is_string()) {
        return object[name].get<std::string>();
    }
    return {};
}

// Starts an answer that echoes the message's channel (empty if missing) and, when present, its id
// of any JSON type.
json answerFor(const json& message) {
    json answer = {{"channel", text(message, "channel")}};
    if (message.is_object() && message.contains("id")) {
        answer["id"] = message["id"];
    }
    return answer;
}

// Marks an answer as failed with 402 and advice to handshake again; used for unknown client ids
// and for polls cut off by restart.
json unknownClient(json answer) {
    answer["successful"] = false;
    answer["error"] = "402::Unknown client";
    answer["advice"] = {{"reconnect", "handshake"}, {"interval", 0}};
    return answer;
}

}  // namespace

BayeuxServer::BayeuxServer() : BayeuxServer(Options{}) {}

BayeuxServer::BayeuxServer(Options options) : options_(options) {}

void BayeuxServer::handle(const std::string& body, Reply reply) {
    // Parsing with exceptions disabled turns malformed JSON into a discarded value instead of
    // throwing.
    json messages = json::parse(body, nullptr, false);
    Replies later;
    json out = json::array();
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        if (messages.is_discarded() || !messages.is_array()) {
            // A body that is not a JSON array gets a single failure answer, with no channel or id,
            // wrapped in an array.
            out.push_back({{"successful", false}, {"error", "400::Bad request"}});
        } else {
            for (const json& message : messages) {
                // Each message of a well-formed array is recorded for received(), including ones
                // that fail.
                received_.push_back(message);
                json answer = handleMessage(message, reply, held, later);
                // Once a connect in the batch is held, neither its answer nor any other answer in
                // out is sent here; the poll's later reply carries only the connect answer and the
                // queued deliveries.
                if (!held) {
                    out.push_back(std::move(answer));
                }
            }
        }
    }
    // Deferred replies run outside the lock, possibly including this request's own reply when the
    // queue flushed its new poll at once.
    for (auto& [pending, payload] : later) {
        pending(std::move(payload));
    }
    if (!held) {
        reply(out.dump());
    }
}

// Returns the answer for one message. For a connect it also sets held and moves reply into the
// client's HeldPoll; replies owed to held polls are appended to later.
json BayeuxServer::handleMessage(const json& message, Reply& reply, bool& held, Replies& later) {
    const std::string channel = text(message, "channel");
    json answer = answerFor(message);
    if (channel == "/meta/handshake") {
        if (refuseCode_) {
            answer["successful"] = false;
            answer["error"] = std::to_string(*refuseCode_) + "::Handshake refused";
            return answer;
        }
        // Client and session ids share one counter: the first handshake gives client1 and
        // session1, the next client2 and session2.
        const std::string clientId = "client" + std::to_string(nextClient_);
        ClientState state;
        state.sessionId = "session" + std::to_string(nextClient_);
        ++nextClient_;
        answer["successful"] = true;
        answer["clientId"] = clientId;
        answer["version"] = "1.0";
        answer["supportedConnectionTypes"] = json::array({"long-polling"});
        answer["advice"] = {{"reconnect", "retry"}, {"interval", 0}};
        answer["ext"] = {{"zorv.sessionId", state.sessionId},
                         {"zorv.timeout", options_.hold.count()}};
        clients_.emplace(clientId, std::move(state));
        return answer;
    }
    // Every channel other than handshake needs a clientId known from an earlier handshake; an
    // unknown or missing one gets the 402 answer.
    const std::string clientId = text(message, "clientId");
    auto client = clients_.find(clientId);
    if (client == clients_.end()) {
        return unknownClient(std::move(answer));
    }
    answer["clientId"] = clientId;
    if (channel == "/meta/connect") {
        answer["successful"] = true;
        answer["advice"] = {{"reconnect", "retry"}, {"interval", 0}};
        if (client->second.poll) {
            // A newer poll replaces the one still held.
            flushPoll(client->second, later);
        }
        // The stored answer is a copy of the answer being built, which is why it heads the poll's
        // later reply.
        client->second.poll = HeldPoll{answer, std::move(reply), std::chrono::steady_clock::now()};
        held = true;
        // Deliveries queued while no poll was held go out at once through this new poll.
        if (!client->second.queue.empty()) {
            flushPoll(client->second, later);
        }
        return answer;
    }
    if (channel == "/meta/disconnect") {
        answer["successful"] = true;
        // Watchers of each of the client's channels are told of its departure, and a held poll is
        // flushed before the client entry is erased.
        removeClient(clientId, later);
        return answer;
    }
    if (channel == "/meta/bind") {
        const json* binding = message.contains("binding") ? &message["binding"] : nullptr;
        if (!binding || !binding->is_array()) {
            answer["successful"] = false;
            answer["error"] = "400::Missing binding";
            return answer;
        }
        for (const json& record : *binding) {
            const std::string key = text(record, "key");
            // Records without a non-empty key or without a value are skipped; a repeated key
            // overwrites the earlier value.
            if (!key.empty() && record.contains("value")) {
                client->second.records[key] = record["value"];
            }
        }
        answer["successful"] = true;
        return answer;
    }
    if (channel == "/meta/subscribe" || channel == "/meta/unsubscribe") {
        const json* list = message.contains("subscription") ? &message["subscription"] : nullptr;
        if (!list || !list->is_array()) {
            answer["successful"] = false;
            answer["error"] = "400::Missing subscription";
            return answer;
        }
        const bool subscribe = channel == "/meta/subscribe";
        json present = json::object();
        for (const json& item : *list) {
            // Non-string entries are skipped silently; the answer still reports success.
            if (!item.is_string()) {
                continue;
            }
            const std::string name = item.get<std::string>();
            if (subscribe) {
                json already = json::array();
                // subscribers_[name] inserts an empty set for a new channel, so the first
                // subscriber gets an empty list.
                for (const auto& other : subscribers_[name]) {
                    if (other != clientId) {
                        already.push_back(clientObject(other));
                    }
                }
                present[name] = std::move(already);
                // Subscribing twice leaves one entry in each set, but watchers are notified each
                // time.
                subscribers_[name].insert(clientId);
                client->second.channels.insert(name);
                notify(name, clientId, "subscribe", later);
            } else {
                subscribers_[name].erase(clientId);
                client->second.channels.erase(name);
                notify(name, clientId, "unsubscribe", later);
            }
        }
        answer["successful"] = true;
        if (subscribe) {
            // For example, subscribing to /a while client1 is on it gives ext {"zorv.subscribers":
            // {"/a": [{"clientId": "client1", "boundRecords": {...}}]}}.
            answer["ext"] = {{"zorv.subscribers", std::move(present)}};
        }
        return answer;
    }
    // A missing channel and any /meta/ channel not handled above are rejected rather than
    // published.
    if (channel.empty() || channel.starts_with("/meta/")) {
        answer["successful"] = false;
        answer["error"] = "400::Unknown channel";
        return answer;
    }
    // A publication.
    json delivery = {{"channel", channel},
                     {"data", message.contains("data") ? message["data"] : json()}};
    // Deliveries carry the publisher with its bound records, and pass zorv.tag through from the
    // publication's ext.
    delivery["ext"] = {{"zorv.publishing", clientObject(clientId)}};
    if (message.contains("ext") && message["ext"].is_object() &&
        message["ext"].contains("zorv.tag")) {
        delivery["ext"]["zorv.tag"] = message["ext"]["zorv.tag"];
    }
    // A publisher subscribed to its own channel receives its own publication too.
    for (const auto& subscriber : subscribers_[channel]) {
        queueFor(subscriber, delivery, later);
    }
    answer["successful"] = true;
    return answer;
}

// Builds the {clientId, boundRecords} object used in subscriber lists, notices and deliveries; an
// unknown id gets an empty records object.
json BayeuxServer::clientObject(const std::string& clientId) const {
    auto client = clients_.find(clientId);
    return {{"clientId", clientId},
            {"boundRecords", client == clients_.end() ? json::object() : client->second.records}};
}

// Queues a message for a known client and flushes its poll at once if one is held; unknown ids are
// ignored.
void BayeuxServer::queueFor(const std::string& clientId, json message, Replies& later) {
    auto client = clients_.find(clientId);
    if (client == clients_.end()) {
        return;
    }
    client->second.queue.push_back(std::move(message));
    if (client->second.poll) {
        flushPoll(client->second, later);
    }
}

void BayeuxServer::notify(const std::string& channel, const std::string& clientId, const char* type,
                          Replies& later) {
    // Watchers listen on the prefix plus the channel name: for /room that is
    // /zorv/subscribers/room. If no one has ever subscribed to it, nothing is sent.
    const std::string watchers = kSubscribersPrefix + channel;
    auto it = subscribers_.find(watchers);
    if (it == subscribers_.end()) {
        return;
    }
    json notice = {{"channel", watchers},
                   {"data", {{"client", clientObject(clientId)}, {"type", type}}}};
    for (const auto& watcher : it->second) {
        // The client whose subscription changed is not told about itself.
        if (watcher != clientId) {
            queueFor(watcher, notice, later);
        }
    }
}

void BayeuxServer::removeClient(const std::string& clientId, Replies& later) {
    auto client = clients_.find(clientId);
    if (client == clients_.end()) {
        return;
    }
    // Memberships are undone and announced while the client entry still exists, so clientObject
    // can still report its records.
    for (const auto& channel : client->second.channels) {
        subscribers_[channel].erase(clientId);
        notify(channel, clientId, "unsubscribe", later);
    }
    if (client->second.poll) {
        flushPoll(client->second, later);
    }
    clients_.erase(clientId);
}

// Answers a held poll with an array: the stored connect answer first, then every queued message in
// order, so two queued messages give three elements. It then empties the queue. The reply only
// goes into later and runs once the lock is released.
void BayeuxServer::flushPoll(ClientState& client, Replies& later) {
    if (!client.poll) {
        return;
    }
    json out = json::array({client.poll->answer});
    for (auto& message : client.queue) {
        out.push_back(std::move(message));
    }
    client.queue.clear();
    later.emplace_back(std::move(client.poll->reply), out.dump());
    client.poll.reset();
}

void BayeuxServer::refuseHandshakes(std::optional<int> code) {
    std::lock_guard lock(mutex_);
    refuseCode_ = code;
}

void BayeuxServer::breakPolls() {
    Replies later;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> broken;
        for (auto& [id, client] : clients_) {
            if (client.poll) {
                // Broken polls get no body, which a transport turns into a dropped connection.
                later.emplace_back(std::move(client.poll->reply), std::nullopt);
                client.poll.reset();
                broken.push_back(id);
            }
        }
        // Removal comes after the loop because removeClient erases from clients_ and sends
        // unsubscribe notices to watchers.
        for (const auto& id : broken) {
            removeClient(id, later);
        }
    }
    for (auto& [reply, payload] : later) {
        reply(std::move(payload));
    }
}

void BayeuxServer::restart() {
    Replies later;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, client] : clients_) {
            if (client.poll) {
                // Each held poll is answered with its connect answer turned into a 402
                // unknown-client failure, so the client handshakes again.
                later.emplace_back(std::move(client.poll->reply),
                                   json::array({unknownClient(client.poll->answer)}).dump());
            }
        }
        // Subscriptions go too, and queued messages vanish with their clients.
        clients_.clear();
        subscribers_.clear();
    }
    for (auto& [reply, payload] : later) {
        reply(std::move(payload));
    }
}

void BayeuxServer::expireHolds() {
    Replies later;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        for (auto& [id, client] : clients_) {
            // A poll held since time t is answered once now minus t reaches options_.hold (25 s by
            // default), with its connect answer and any queued messages.
            if (client.poll && now - client.poll->since >= options_.hold) {
                flushPoll(client, later);
            }
        }
    }
    for (auto& [reply, payload] : later) {
        reply(std::move(payload));
    }
}

// Returns a copy, so callers can inspect it while requests keep arriving.
std::vector<json> BayeuxServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t BayeuxServer::clientCount() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
}

std::size_t BayeuxServer::heldPolls() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [id, client] : clients_) {
        count += client.poll ? 1 : 0;
    }
    return count;
}

json BayeuxServer::boundRecords(const std::string& clientId) const {
    std::lock_guard lock(mutex_);
    auto client = clients_.find(clientId);
    return client == clients_.end() ? json::object() : client->second.records;
}

}  // namespace marv::servers
