/*
 * Runs the client's session with the server through a state kept in state_, and a generation
 * counter that each callback checks so that late replies and posted tasks from an earlier
 * handshake or poll cycle do nothing. connect() holds the queue and sends a handshake, which is
 * retried with a growing pause until it succeeds or is refused. On success the queue opens,
 * renewals and the success action's requests are batched, and a posted task ends the batch and
 * starts the long-poll. Each poll reply is delivered through the subscriptions and schedules the
 * next poll, or breaks the stream and handshakes again. clientId_ and the stream-failure handlers
 * are shared with other threads under mutex_.
 */
#include "pubsub/BayeuxSession.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "net/HttpClient.h"
#include "pubsub/BayeuxActions.h"
#include "pubsub/SignallingTexts.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"

namespace marv::pubsub {

using nlohmann::json;
using Request = BayeuxRequestQueue::Request;

// Only references to the queue and subscriptions are kept, so both must outlive the session.
BayeuxSession::BayeuxSession(BayeuxRequestQueue& queue, BayeuxSubscriptions& subscriptions,
                             BayeuxRequestQueue::WorkerPost post)
    : queue_(queue), subscriptions_(subscriptions), post_(std::move(post)) {}

void BayeuxSession::connect(std::string metaJson, Client::Action onSuccess,
                            Client::FailureAction onFailure) {
    // Bumping first makes replies to any earlier handshake or poll, and any pending retry task,
    // fail their generation checks.
    ++generation_;
    metaJson_ = std::move(metaJson);
    onConnect_ = std::move(onSuccess);
    onConnectFailure_ = std::move(onFailure);
    state_ = State::Handshaking;
    // Requests made before this handshake succeeds wait in the queue instead of going out without
    // identifiers.
    queue_.hold();
    // A fresh connect sends no previous client or session identifiers.
    reconnecting_ = false;
    handshakeRetry_ = timing_.firstHandshakeRetry;
    sendHandshake();
}

void BayeuxSession::disconnect(Client::Action onComplete) {
    ++generation_;
    const bool wasConnected = state_ == State::Connected;
    // A handshake counts as outstanding only while handshaking, since a connected session's
    // handshake has already been answered.
    const std::uint64_t handshake = state_ == State::Handshaking ? handshakeInFlight_ : 0;
    handshakeInFlight_ = 0;
    state_ = State::Disconnected;
    // A disconnected client keeps no action of its owner alive (they often hold the owner).
    onConnect_ = nullptr;
    onConnectFailure_ = nullptr;
    // Held requests come back from close() and each owner's failure action learns of the
    // disconnect.
    subscriptions_.clear();
    for (auto& request : queue_.close()) {
        if (request.onFailure) {
            auto error = BayeuxMessage::failure(std::string(texts::kDisconnected));
            BayeuxActions::run([&] { request.onFailure(error); });
        }
    }
    // The action is parked under the handshake's generation; onHandshakeReply() looks there before
    // its generation check, which the bump above would otherwise fail.
    if (handshake != 0) {
        // The server makes a client when it accepts that handshake; it is ended once the reply
        // names it, or it would linger at the server until its time-out.
        abandonedHandshakes_[handshake] = std::move(onComplete);
        return;
    }
    // Idle, refused, already disconnected, or handshaking with only a retry pending: there is no
    // server-side client to end, so the action runs at once.
    if (!wasConnected) {
        BayeuxActions::run(onComplete);
        return;
    }
    Request request;
    request.message = {{"channel", texts::kDisconnectChannel}};
    // One shared action lets both the reply and the failure lambda run it, so completion follows
    // whichever of the two comes.
    auto done = std::make_shared<Client::Action>(std::move(onComplete));
    request.onReply = [done](const json&) { BayeuxActions::run(*done); };
    request.onFailure = [done](std::exception_ptr) { BayeuxActions::run(*done); };
    // afterHandshake is true so the message carries the queue's client and session identifiers;
    // send() posts it even though the queue has just closed.
    queue_.stamp(request.message, true);
    std::vector<Request> one;
    one.push_back(std::move(request));
    queue_.send(std::move(one));
    // Other threads reading clientId() now see no client.
    setClientId({});
}

std::uint64_t BayeuxSession::addStreamFailureHandler(Client::Action handler) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so the ordered map yields handlers in the order they were
    // added.
    const std::uint64_t id = nextHandlerId_++;
    streamFailureHandlers_.emplace(id, std::move(handler));
    return id;
}

void BayeuxSession::removeStreamFailureHandler(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    streamFailureHandlers_.erase(id);
}

std::string BayeuxSession::clientId() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy under the lock because other threads read it while the worker changes it.
    return clientId_;
}

void BayeuxSession::setClientId(std::string clientId) {
    std::lock_guard lock(mutex_);
    clientId_ = std::move(clientId);
}

// --- handshake ----------------------------------------------------------------------------

void BayeuxSession::sendHandshake() {
    // The metadata is checked before each attempt; text that is not a JSON document refuses the
    // connect for good, with no retry.
    if (!BayeuxMessage::isDocument(metaJson_)) {
        refuse(BayeuxMessage::failure(std::string(texts::kMetaNotJson)));
        return;
    }
    Request request;
    request.message = {{"channel", texts::kHandshakeChannel},
                       {"version", texts::kVersion},
                       {"minimumVersion", texts::kVersion},
                       {"supportedConnectionTypes", json::array({texts::kLongPolling})}};
    // The member is a null placeholder; the raw map, keyed by a JSON pointer to it, carries the
    // caller's metadata text for that position.
    request.message["ext"][texts::kExtMeta] = nullptr;
    request.raw["/ext/" + BayeuxMessage::pointerToken(texts::kExtMeta)] = metaJson_;
    // Set only by streamBroken(), so only a handshake after a broken stream carries the
    // identifiers saved there.
    if (reconnecting_) {
        request.message["ext"][texts::kExtLastClientId] = lastClientId_;
        request.message["ext"][texts::kExtLastSessionId] = lastSessionId_;
    }
    // afterHandshake is false: the message gets its id but no client identifiers, since none exist
    // yet.
    queue_.stamp(request.message, false);
    const std::uint64_t generation = generation_;
    // Records that a reply is awaited, so disconnect() knows to park its action instead of
    // completing at once.
    handshakeInFlight_ = generation;
    request.onReply = [this, generation](const json& reply) {
        onHandshakeReply(generation, &reply, nullptr);
    };
    request.onFailure = [this, generation](std::exception_ptr error) {
        onHandshakeReply(generation, nullptr, error);
    };
    std::vector<Request> one;
    one.push_back(std::move(request));
    // send() posts at once, bypassing the hold that other requests are waiting under.
    queue_.send(std::move(one));
}

void BayeuxSession::refuse(std::exception_ptr failure) {
    // Retry tasks and poll callbacks check the state, so none of them act after this.
    state_ = State::Refused;
    // Held requests are never sent now; their owners hear nothing, as from a refused connect.
    queue_.close();
    BayeuxActions::run([&] {
        if (onConnectFailure_) {
            onConnectFailure_(failure);
        }
    });
}

void BayeuxSession::onHandshakeReply(std::uint64_t generation, const json* reply,
                                     std::exception_ptr error) {
    // An abandoned handshake's reply is handled even though the session has moved on: its client,
    // if any, must be ended.
    if (auto abandoned = abandonedHandshakes_.find(generation);
        abandoned != abandonedHandshakes_.end()) {
        Client::Action onComplete = std::move(abandoned->second);
        abandonedHandshakes_.erase(abandoned);
        endAbandonedHandshake(reply, std::move(onComplete));
        return;
    }
    // A reply from a superseded connect, or from before a broken stream, is ignored.
    if (generation != generation_ || state_ != State::Handshaking) {
        return;
    }
    handshakeInFlight_ = 0;
    // A reply counts as success only with a nonempty clientId; a success flag without one takes
    // the failure path below.
    if (reply && BayeuxMessage::isSuccessful(*reply) &&
        !BayeuxMessage::stringMember(*reply, "clientId").empty()) {
        const json* types = BayeuxMessage::member(*reply, "supportedConnectionTypes");
        const bool longPolling = types && types->is_array() &&
                                 std::any_of(types->begin(), types->end(), [](const json& t) {
                                     return t.is_string() && t == texts::kLongPolling;
                                 });
        // A server that cannot long-poll can never serve this client, so the connect is refused
        // instead of retried.
        if (!longPolling) {
            rtc::Log::error(texts::kLogTag, std::string(texts::kNoConnectionType));
            refuse(BayeuxMessage::failure(std::string(texts::kNoConnectionType)));
            return;
        }
        const std::string clientId = BayeuxMessage::stringMember(*reply, "clientId");
        setClientId(clientId);
        const json* session = BayeuxMessage::extMember(*reply, texts::kExtSessionId);
        sessionId_ = session && session->is_string() ? session->get<std::string>() : "";
        // The hold time comes from the reply's ext, bounded to maxPollHold; when absent or
        // unusable it defaults, e.g. 25000 ms, which gives a poll timeout of 25000 + 15000 = 40000
        // ms.
        pollHold_ = BayeuxMessage::boundedMs(BayeuxMessage::extMember(*reply, texts::kExtTimeout),
                                             timing_.maxPollHold)
                        .value_or(timing_.defaultPollHold);
        // Interval and advice are reset so values from an earlier session never carry over into
        // this one.
        pollInterval_ = std::chrono::milliseconds(0);
        adviceReconnect_.clear();
        if (const json* advice = BayeuxMessage::member(*reply, "advice");
            advice && advice->is_object()) {
            adviceReconnect_ = BayeuxMessage::stringMember(*advice, "reconnect");
            pollInterval_ = BayeuxMessage::boundedMs(BayeuxMessage::member(*advice, "interval"),
                                                     timing_.maxPollInterval)
                                .value_or(pollInterval_);
        }
        // The first poll of a session acknowledges nothing.
        ack_ = false;
        state_ = State::Connected;
        queue_.open(clientId, sessionId_);
        handshakeRetry_ = timing_.firstHandshakeRetry;
        // Opened right after the queue so that renewals and the success action's requests go out
        // together in one POST.
        queue_.startBatch();
        // Records and subscriptions made outside any action are the client's to renew after a
        // broken stream (streamBroken() kept only those).
        if (reconnecting_) {
            // renew() calls bind() and subscribe(), which enqueue into the batch just started.
            subscriptions_.renew();
        }
        // What the success action asks for is held too, and goes out with the renewals before
        // the first long-poll: its operations post to the worker, so they are held by the time
        // the task posted after the action runs.
        BayeuxActions::run(onConnect_);
        // The zero-delay task runs after the success action's posted operations; startPolling()
        // drops the poll if the session changed meanwhile.
        post_(std::chrono::milliseconds(0), [this, generation] {
            queue_.endBatch();
            startPolling(generation);
        });
        return;
    }
    // The failure text is the reply's error member or a generic text, or the transport exception's
    // description; code stays 0 when there is no reply.
    std::string text;
    int code = 0;
    if (reply) {
        text = BayeuxMessage::stringMember(*reply, "error");
        code = BayeuxMessage::errorCode(text);
        if (text.empty()) {
            text = texts::kHandshakeNotSuccessful;
        }
    } else {
        text = rtc::Exception::describe(error);
    }
    // Only 8xx codes refuse for good; e.g. an error coded 801 refuses, while 402 or a transport
    // failure (code 0) is retried.
    if (code >= 800 && code <= 899) {
        rtc::Log::error(texts::kLogTag, texts::format(texts::kHandshakeRefused, {text}));
        refuse(BayeuxMessage::failure(text, code));
        return;
    }
    rtc::Log::warn(texts::kLogTag, texts::format(texts::kHandshakeRetry,
                                                 {text, std::to_string(handshakeRetry_.count())}));
    retryHandshake();
}

void BayeuxSession::endAbandonedHandshake(const json* reply, Client::Action onComplete) {
    // A failed reply or one naming no client made nothing at the server, so there is nothing to
    // end.
    const std::string clientId = reply && BayeuxMessage::isSuccessful(*reply)
                                     ? BayeuxMessage::stringMember(*reply, "clientId")
                                     : std::string();
    if (clientId.empty()) {
        BayeuxActions::run(onComplete);
        return;
    }
    Request request;
    request.message = {{"channel", texts::kDisconnectChannel}};
    // Stamped with afterHandshake false because the queue no longer holds this client's
    // identifiers; the client id and session id from the reply are set by hand instead.
    queue_.stamp(request.message, false);
    request.message["clientId"] = clientId;
    if (const json* session = BayeuxMessage::extMember(*reply, texts::kExtSessionId);
        session && session->is_string()) {
        request.message["ext"][texts::kExtSessionId] = *session;
    }
    auto done = std::make_shared<Client::Action>(std::move(onComplete));
    request.onReply = [done](const json&) { BayeuxActions::run(*done); };
    request.onFailure = [done](std::exception_ptr) { BayeuxActions::run(*done); };
    std::vector<Request> one;
    one.push_back(std::move(request));
    queue_.send(std::move(one));
}

void BayeuxSession::retryHandshake() {
    const auto delay = handshakeRetry_;
    // Pauses double until half the ceiling is reached, then jump to it: 500, 1000, 2000, 4000,
    // 8000, 16000, 32000, then 60000 ms from then on.
    handshakeRetry_ = handshakeRetry_ >= timing_.maxHandshakeRetry / 2 ? timing_.maxHandshakeRetry
                                                                       : handshakeRetry_ * 2;
    const std::uint64_t generation = generation_;
    post_(delay, [this, generation] {
        // A connect or disconnect in the meantime cancels this retry.
        if (generation_ == generation && state_ == State::Handshaking) {
            sendHandshake();
        }
    });
}

// --- long-poll ----------------------------------------------------------------------------

void BayeuxSession::startPolling(std::uint64_t generation) {
    // Drops the first poll when the handshake it followed has been superseded or the session
    // disconnected.
    if (state_ != State::Connected || generation != generation_) {
        return;
    }
    poll();
}

void BayeuxSession::poll() {
    // Posted poll tasks check only the generation, so the state is checked here.
    if (state_ != State::Connected) {
        return;
    }
    json message = {{"channel", texts::kConnectChannel}, {"connectionType", texts::kLongPolling}};
    queue_.stamp(message, true);
    // Tells the server whether the previous poll succeeded and delivered at least one message, as
    // set in onPollReply().
    message["ext"][texts::kExtAck] = ack_;
    const std::uint64_t generation = generation_;
    // The timeout is the bounded hold time plus grace, at most 600000 + 15000 ms.
    queue_.sendAlone(message, pollHold_ + timing_.pollGrace,
                     [this, generation](const net::HttpResponse& response) {
                         onPollReply(generation, response);
                     });
}

void BayeuxSession::onPollReply(std::uint64_t generation, const net::HttpResponse& response) {
    if (generation != generation_ || state_ != State::Connected) {
        return;
    }
    std::string why;
    // Gives no messages when the response cannot be read, with the reason in why.
    std::optional<json> messages = BayeuxMessage::replyMessages(response, why);
    const json* answer = nullptr;
    int delivered = 0;
    if (messages) {
        // The first pass finds the first connect reply and counts deliverable messages; delivery
        // waits until the advice has been read.
        for (const json& message : *messages) {
            if (!message.is_object()) {
                rtc::Log::warn(texts::kLogTag, std::string(texts::kDroppedPollElement));
                continue;
            }
            const std::string channel = BayeuxMessage::stringMember(message, "channel");
            if (channel == texts::kConnectChannel) {
                if (!answer) {
                    answer = &message;
                }
            } else if (channel.empty() || channel.starts_with("/meta/")) {
                rtc::Log::debug(texts::kLogTag, std::string(texts::kDroppedPollMessage));
            } else {
                ++delivered;
            }
        }
    }
    // Advice members that are missing keep their previous values.
    if (answer) {
        if (const json* advice = BayeuxMessage::member(*answer, "advice");
            advice && advice->is_object()) {
            if (const json* reconnect = BayeuxMessage::member(*advice, "reconnect");
                reconnect && reconnect->is_string()) {
                adviceReconnect_ = reconnect->get<std::string>();
            }
            pollInterval_ = BayeuxMessage::boundedMs(BayeuxMessage::member(*advice, "interval"),
                                                     timing_.maxPollInterval)
                                .value_or(pollInterval_);
        }
    }
    // Only non-meta messages with a channel are delivered; receive actions run here and may
    // disconnect or reconnect the client.
    if (messages) {
        for (const json& message : *messages) {
            const std::string channel = BayeuxMessage::stringMember(message, "channel");
            if (message.is_object() && !channel.empty() && !channel.starts_with("/meta/")) {
                subscriptions_.deliver(message);
            }
        }
    }
    // An action may have disconnected the client meanwhile.
    if (generation != generation_ || state_ != State::Connected) {
        return;
    }
    const bool succeeded = answer && BayeuxMessage::isSuccessful(*answer);
    // The stream breaks unless the connect reply succeeded, or a readable response came with
    // "retry" advice; an unreadable response always breaks it.
    if (!succeeded && !(messages && adviceReconnect_ == "retry")) {
        rtc::Log::warn(texts::kLogTag,
                       texts::format(texts::kStreamBroke,
                                     {messages ? texts::kPollRefused : std::string_view(why)}));
        streamBroken();
        return;
    }
    // Acknowledges only a successful poll that delivered at least one message.
    ack_ = succeeded && delivered > 0;
    // The next poll follows after the advised interval, 0 by default; a broken stream or a new
    // connect bumps the generation and drops it.
    post_(pollInterval_, [this, generation] {
        if (generation_ == generation) {
            poll();
        }
    });
}

void BayeuxSession::streamBroken() {
    // The bump makes this poll cycle's late callbacks do nothing.
    ++generation_;
    std::vector<Client::Action> handlers;
    {
        // Handlers are copied under the lock and run after it is released, so a handler may add or
        // remove handlers without blocking on the non-recursive mutex.
        std::lock_guard lock(mutex_);
        for (const auto& [id, handler] : streamFailureHandlers_) {
            handlers.push_back(handler);
        }
        lastClientId_ = clientId_;
        clientId_.clear();
    }
    lastSessionId_ = sessionId_;
    state_ = State::Handshaking;
    // Requests that handlers issue wait for the new handshake.
    queue_.hold();
    for (const auto& handler : handlers) {
        BayeuxActions::run(handler);
    }
    // A handler may have disconnected the client, which ends the reconnect here.
    if (state_ != State::Handshaking) {
        return;
    }
    // Everything bound or subscribed is lost with the server-side client; only what the client
    // renews itself survives, to be sent again after the handshake.
    const std::size_t lost = subscriptions_.forgetLost();
    rtc::Log::debug(texts::kLogTag, texts::format(texts::kLostWithStream, {std::to_string(lost)}));
    reconnecting_ = true;
    ack_ = false;
    handshakeRetry_ = timing_.firstHandshakeRetry;
    // sendHandshake() captures this new generation for its reply and retries.
    ++generation_;
    sendHandshake();
}

}  // namespace marv::pubsub
