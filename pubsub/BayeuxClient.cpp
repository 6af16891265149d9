#include "pubsub/BayeuxClient.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "net/HttpClient.h"
#include "pubsub/SignallingTexts.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/PeerConnection.h"

namespace marv::pubsub {

namespace {

using nlohmann::json;

// Set while an action of this client runs: what an action binds or subscribes belongs to that
// action's owner, and is not renewed by the client after a re-handshake.
thread_local int insideAction = 0;

// Days from 0001-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr long long kDaysToUnixEpoch = 719162;
constexpr long long kMsPerDay = 86400000;

std::exception_ptr failure(std::string text, int code = 0) {
    return std::make_exception_ptr(rtc::Exception(std::move(text), code));
}

std::string stringMember(const json& object, std::string_view name) {
    if (object.is_object()) {
        auto it = object.find(name);
        if (it != object.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return {};
}

const json* member(const json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

const json* extMember(const json& message, std::string_view name) {
    const json* ext = member(message, "ext");
    return ext ? member(*ext, name) : nullptr;
}

bool isSuccessful(const json& reply) {
    const json* ok = member(reply, "successful");
    return ok && ok->is_boolean() && ok->get<bool>();
}

// The Bayeux error text is "code:args:message"; its leading digits are the code.
int errorCode(const std::string& error) {
    int code = 0;
    std::size_t i = 0;
    for (; i < error.size() && i < 9 && error[i] >= '0' && error[i] <= '9'; ++i) {
        code = code * 10 + (error[i] - '0');
    }
    return i == 0 ? 0 : code;
}

std::exception_ptr replyFailure(const json& reply, std::string_view channel) {
    std::string error = stringMember(reply, "error");
    if (error.empty()) {
        error = std::string(channel) + " was not successful.";
    }
    const int code = errorCode(error);
    return failure(std::move(error), code);
}

std::optional<ClientInfo> parseClient(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    ClientInfo info;
    info.clientId = stringMember(value, "clientId");
    if (const json* records = member(value, "boundRecords"); records && records->is_object()) {
        info.boundRecords = *records;
    }
    return info;
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The JSON reader takes a NUL byte for the end of its input and would read the text before it as
// the whole document; JSON text never holds one (not even inside strings), so it is refused.
json parseDocument(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return json(json::value_t::discarded);
    }
    return json::parse(text, nullptr, false);
}

bool isDocument(std::string_view text) {
    return text.find('\0') == std::string_view::npos && json::accept(text);
}

std::string pointerToken(std::string_view key) {
    std::string token;
    for (char c : key) {
        token += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    }
    return token;
}

// Writes a message as JSON text, with the JSON texts of `raw` in place of the members they
// name: those travel exactly as their writer made them (escaped slashes, member order...).
void write(const json& value, const std::string& pointer,
           const std::map<std::string, std::string>& raw, std::string& out) {
    if (auto it = raw.find(pointer); it != raw.end()) {
        out += it->second;
        return;
    }
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            out += first ? "" : ",";
            first = false;
            out += dump(json(key));
            out += ':';
            write(item, pointer + "/" + pointerToken(key), raw, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += i == 0 ? "" : ",";
            write(value[i], pointer + "/" + std::to_string(i), raw, out);
        }
        out += ']';
    } else {
        out += dump(value);
    }
}

// A duration the server sent in milliseconds, bounded before it reaches any time arithmetic;
// none when the member is absent or not a whole non-negative number.
std::optional<std::chrono::milliseconds> boundedMs(const json* value,
                                                   std::chrono::milliseconds max) {
    if (!value || !value->is_number_unsigned()) {
        return std::nullopt;
    }
    const std::uint64_t ms = value->get<std::uint64_t>();
    return ms >= static_cast<std::uint64_t>(max.count()) ? max : std::chrono::milliseconds(ms);
}

}  // namespace

std::string BayeuxClient::tokenFor(std::chrono::system_clock::time_point time) {
    const long long unixMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const long long sinceYearOne = kDaysToUnixEpoch * kMsPerDay + unixMs;
    char text[16];
    std::snprintf(text, sizeof text, "%08lld", sinceYearOne % 100000000LL);
    return text;
}

std::shared_ptr<BayeuxClient> BayeuxClient::create(std::string url,
                                                   std::shared_ptr<net::HttpClient> http,
                                                   std::shared_ptr<Scheduler> scheduler) {
    return create(std::move(url), std::move(http), std::move(scheduler), Timing{});
}

std::shared_ptr<BayeuxClient> BayeuxClient::create(std::string url,
                                                   std::shared_ptr<net::HttpClient> http,
                                                   std::shared_ptr<Scheduler> scheduler,
                                                   Timing timing) {
    return std::shared_ptr<BayeuxClient>(
        new BayeuxClient(std::move(url), std::move(http), std::move(scheduler), timing));
}

BayeuxClient::BayeuxClient(std::string url, std::shared_ptr<net::HttpClient> http,
                           std::shared_ptr<Scheduler> scheduler, Timing timing)
    : requestUrl_(url + (url.find('?') == std::string::npos ? "?" : "&") +
                  "token=" + tokenFor(std::chrono::system_clock::now()) +
                  "&src=mac&AspxAutoDetectCookieSupport=1"),
      http_(std::move(http)),
      scheduler_(std::move(scheduler)),
      timing_(timing),
      instanceId_(rtc::newTieBreaker()) {
    if (!http_ || !scheduler_) {
        throw std::logic_error("BayeuxClient needs an HTTP client and a scheduler.");
    }
}

BayeuxClient::~BayeuxClient() = default;

void BayeuxClient::post(std::function<void(BayeuxClient&)> task) {
    scheduler_->post([weak = weak_from_this(), task = std::move(task)] {
        if (auto self = weak.lock()) {
            task(*self);
        }
    });
}

void BayeuxClient::runAction(const std::function<void()>& action) {
    if (!action) {
        return;
    }
    ++insideAction;
    try {
        action();
    } catch (const std::exception& e) {
        rtc::Log::error(texts::kLogTag, std::string("A client action failed: ") + e.what());
    } catch (...) {
        rtc::Log::error(texts::kLogTag, "A client action failed.");
    }
    --insideAction;
}

// --- public operations --------------------------------------------------------------------

void BayeuxClient::connect(std::string metaJson, Action onSuccess, FailureAction onFailure) {
    post([metaJson = std::move(metaJson), onSuccess = std::move(onSuccess),
          onFailure = std::move(onFailure)](BayeuxClient& self) mutable {
        ++self.generation_;
        self.metaJson_ = std::move(metaJson);
        self.onConnect_ = std::move(onSuccess);
        self.onConnectFailure_ = std::move(onFailure);
        self.state_ = State::Handshaking;
        self.reconnecting_ = false;
        self.handshakeRetry_ = self.timing_.firstHandshakeRetry;
        self.sendHandshake();
    });
}

void BayeuxClient::disconnect(Action onComplete) {
    post([onComplete = std::move(onComplete)](BayeuxClient& self) mutable {
        ++self.generation_;
        const bool wasConnected = self.state_ == State::Connected;
        const std::uint64_t handshake =
            self.state_ == State::Handshaking ? self.handshakeInFlight_ : 0;
        self.handshakeInFlight_ = 0;
        self.state_ = State::Disconnected;
        // A disconnected client keeps no action of its owner alive (they often hold the owner).
        self.onConnect_ = nullptr;
        self.onConnectFailure_ = nullptr;
        self.subscriptions_.clear();
        self.bindings_.clear();
        std::vector<Request> held = std::move(self.held_);
        self.held_.clear();
        for (auto& request : held) {
            if (request.onFailure) {
                auto error = failure("The client disconnected.");
                self.runAction([&] { request.onFailure(error); });
            }
        }
        if (handshake != 0) {
            // The server makes a client when it accepts that handshake; it is ended once the
            // reply names it, or it would linger at the server until its time-out.
            self.abandonedHandshakes_[handshake] = std::move(onComplete);
            return;
        }
        if (!wasConnected) {
            self.runAction(onComplete);
            return;
        }
        Request request;
        request.message = {{"channel", texts::kDisconnectChannel}};
        auto done = std::make_shared<Action>(std::move(onComplete));
        request.onReply = [&self, done](const json&) { self.runAction(*done); };
        request.onFailure = [&self, done](std::exception_ptr) { self.runAction(*done); };
        self.stamp(request.message, true);
        std::vector<Request> one;
        one.push_back(std::move(request));
        self.send(std::move(one), self.timing_.requestTimeout);
        std::lock_guard lock(self.mutex_);
        self.clientId_.clear();
    });
}

void BayeuxClient::bind(std::string key, std::string valueJson, Action onSuccess,
                        FailureAction onFailure) {
    const bool renew = insideAction == 0;
    post([=, key = std::move(key), valueJson = std::move(valueJson),
          onSuccess = std::move(onSuccess),
          onFailure = std::move(onFailure)](BayeuxClient& self) mutable {
        std::vector<Record> records{Record{std::move(key), std::move(valueJson)}};
        self.doBind(std::move(records), {}, renew, std::move(onSuccess), std::move(onFailure));
    });
}

void BayeuxClient::bind(std::vector<Record> records, ExtOptions ext, Action onSuccess,
                        FailureAction onFailure) {
    const bool renew = insideAction == 0;
    post([=, records = std::move(records), ext = std::move(ext), onSuccess = std::move(onSuccess),
          onFailure = std::move(onFailure)](BayeuxClient& self) mutable {
        self.doBind(std::move(records), std::move(ext), renew, std::move(onSuccess),
                    std::move(onFailure));
    });
}

void BayeuxClient::subscribe(std::vector<std::string> channels, ExtOptions ext,
                             SubscribeSuccess onSuccess, FailureAction onFailure,
                             ReceiveAction onReceive) {
    const bool renew = insideAction == 0;
    post([=, channels = std::move(channels), ext = std::move(ext), onSuccess = std::move(onSuccess),
          onFailure = std::move(onFailure),
          onReceive = std::move(onReceive)](BayeuxClient& self) mutable {
        self.doSubscribe(std::move(channels), std::move(ext), renew, std::move(onSuccess),
                         std::move(onFailure), std::move(onReceive));
    });
}

void BayeuxClient::publish(std::string channel, std::string dataJson, std::string tag,
                           Action onSuccess, FailureAction onFailure) {
    post([channel = std::move(channel), dataJson = std::move(dataJson), tag = std::move(tag),
          onSuccess = std::move(onSuccess),
          onFailure = std::move(onFailure)](BayeuxClient& self) mutable {
        if (!isDocument(dataJson)) {
            if (onFailure) {
                auto error = failure("The data published on " + channel + " is not JSON.");
                self.runAction([&] { onFailure(error); });
            }
            return;
        }
        Request request;
        request.message = {{"channel", channel}, {"data", nullptr}};
        request.raw["/data"] = std::move(dataJson);
        request.message["ext"][texts::kExtTag] = tag;
        request.onReply = [&self, onSuccess, onFailure, channel](const json& reply) {
            if (isSuccessful(reply)) {
                self.runAction(onSuccess);
            } else if (onFailure) {
                auto error = replyFailure(reply, channel);
                self.runAction([&] { onFailure(error); });
            }
        };
        request.onFailure = [&self, onFailure](std::exception_ptr error) {
            if (onFailure) {
                self.runAction([&] { onFailure(error); });
            }
        };
        self.enqueue(std::move(request));
    });
}

void BayeuxClient::startBatch() {
    post([](BayeuxClient& self) { ++self.batchDepth_; });
}

void BayeuxClient::endBatch() {
    post([](BayeuxClient& self) {
        if (self.batchDepth_ > 0 && --self.batchDepth_ == 0 && self.state_ == State::Connected) {
            self.flush();
        }
    });
}

std::uint64_t BayeuxClient::addStreamFailureHandler(Action handler) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextHandlerId_++;
    streamFailureHandlers_.emplace(id, std::move(handler));
    return id;
}

void BayeuxClient::removeStreamFailureHandler(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    streamFailureHandlers_.erase(id);
}

std::string BayeuxClient::clientId() const {
    std::lock_guard lock(mutex_);
    return clientId_;
}

// --- requests -----------------------------------------------------------------------------

void BayeuxClient::stamp(json& message, bool afterHandshake) {
    message["id"] = std::to_string(nextId_++);
    if (afterHandshake) {
        message["clientId"] = clientId();
        message["ext"][texts::kExtSessionId] = sessionId_;
    }
}

void BayeuxClient::enqueue(Request request) {
    if (state_ == State::Disconnected || state_ == State::Refused) {
        if (request.onFailure) {
            request.onFailure(failure("The client is not connected."));
        }
        return;
    }
    if (state_ == State::Connected && batchDepth_ == 0) {
        stamp(request.message, true);
        std::vector<Request> one;
        one.push_back(std::move(request));
        send(std::move(one), timing_.requestTimeout);
        return;
    }
    held_.push_back(std::move(request));
}

void BayeuxClient::flush() {
    if (held_.empty()) {
        return;
    }
    std::vector<Request> requests = std::move(held_);
    held_.clear();
    for (auto& request : requests) {
        stamp(request.message, true);
    }
    send(std::move(requests), timing_.requestTimeout);
}

void BayeuxClient::send(std::vector<Request> requests, std::chrono::milliseconds timeout) {
    std::string body = "[";
    for (const auto& request : requests) {
        body += body.size() == 1 ? "" : ",";
        write(request.message, "", request.raw, body);
    }
    body += ']';
    net::HttpRequest http;
    http.method = "POST";
    http.url = requestUrl_;
    http.headers = {{"Content-Type", "application/json"}};
    http.body = std::move(body);
    http.timeout = timeout;
    auto shared = std::make_shared<std::vector<Request>>(std::move(requests));
    http_->send(std::move(http), [weak = weak_from_this(), shared](const net::HttpResponse& r) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->post([shared, response = r](BayeuxClient& client) {
            client.onPostReply(std::move(*shared), response);
        });
    });
}

namespace {

// The reply body as an array of messages; none when the request failed or the body is not one.
std::optional<json> replyMessages(const net::HttpResponse& response, std::string& why) {
    if (response.outcome != net::HttpResponse::Outcome::Http) {
        why = response.outcome == net::HttpResponse::Outcome::NotHttp
                  ? "The server's reply is not HTTP."
                  : "The request failed: " + response.errorText;
        return std::nullopt;
    }
    if (response.status != 200) {
        why = "The server replied with HTTP status " + std::to_string(response.status) + ".";
        return std::nullopt;
    }
    json body = parseDocument(response.body);
    if (body.is_discarded() || !body.is_array()) {
        why = "The server's reply is not a JSON array of messages.";
        return std::nullopt;
    }
    return body;
}

}  // namespace

void BayeuxClient::onPostReply(std::vector<Request> requests, const net::HttpResponse& response) {
    std::string why;
    std::optional<json> messages = replyMessages(response, why);
    if (!messages) {
        rtc::Log::warn(texts::kLogTag, why);
        for (auto& request : requests) {
            if (request.onFailure) {
                request.onFailure(failure(why));
            }
        }
        return;
    }
    std::vector<const json*> replies(requests.size(), nullptr);
    std::vector<const json*> deliveries;
    for (const json& message : *messages) {
        if (!message.is_object()) {
            rtc::Log::warn(texts::kLogTag, "Dropped a reply element that is not an object.");
            continue;
        }
        const std::string id = stringMember(message, "id");
        const std::string channel = stringMember(message, "channel");
        bool matched = false;
        for (std::size_t i = 0; i < requests.size() && !matched; ++i) {
            if (replies[i]) {
                continue;
            }
            const bool sameId = !id.empty() && id == stringMember(requests[i].message, "id");
            const bool sameChannel =
                id.empty() && channel == stringMember(requests[i].message, "channel");
            if (sameId || sameChannel) {
                replies[i] = &message;
                matched = true;
            }
        }
        if (!matched && !channel.empty() && !channel.starts_with("/meta/")) {
            deliveries.push_back(&message);
        }
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (replies[i]) {
            if (requests[i].onReply) {
                requests[i].onReply(*replies[i]);
            }
        } else if (requests[i].onFailure) {
            requests[i].onFailure(failure("The server did not answer " +
                                          stringMember(requests[i].message, "channel") + "."));
        }
    }
    for (const json* message : deliveries) {
        deliver(*message);
    }
}

void BayeuxClient::deliver(const json& raw) {
    Message message;
    message.channel = stringMember(raw, "channel");
    if (const json* data = member(raw, "data")) {
        message.data = *data;
    }
    if (const json* tag = extMember(raw, texts::kExtTag); tag && tag->is_string()) {
        message.tag = tag->get<std::string>();
    }
    if (const json* publishing = extMember(raw, texts::kExtPublishing)) {
        message.publishingClient = parseClient(*publishing);
    }
    std::vector<ReceiveAction> receivers;
    for (const auto& subscription : subscriptions_) {
        if (std::find(subscription.channels.begin(), subscription.channels.end(),
                      message.channel) != subscription.channels.end() &&
            subscription.onReceive) {
            receivers.push_back(subscription.onReceive);
        }
    }
    if (receivers.empty()) {
        rtc::Log::debug(texts::kLogTag, "Dropped a message on " + message.channel +
                                            ", which has no subscription here.");
    }
    for (const auto& receive : receivers) {
        runAction([&] { receive(message); });
    }
}

// --- handshake and long-poll --------------------------------------------------------------

void BayeuxClient::sendHandshake() {
    if (!isDocument(metaJson_)) {
        state_ = State::Refused;
        auto error = failure("The meta object is not JSON.");
        runAction([&] {
            if (onConnectFailure_) {
                onConnectFailure_(error);
            }
        });
        return;
    }
    Request request;
    request.message = {{"channel", texts::kHandshakeChannel},
                       {"version", texts::kVersion},
                       {"minimumVersion", texts::kVersion},
                       {"supportedConnectionTypes", json::array({texts::kLongPolling})}};
    request.message["ext"][texts::kExtMeta] = nullptr;
    request.raw["/ext/" + pointerToken(texts::kExtMeta)] = metaJson_;
    if (reconnecting_) {
        request.message["ext"][texts::kExtLastClientId] = lastClientId_;
        request.message["ext"][texts::kExtLastSessionId] = lastSessionId_;
    }
    stamp(request.message, false);
    const std::uint64_t generation = generation_;
    handshakeInFlight_ = generation;
    request.onReply = [this, generation](const json& reply) {
        onHandshakeReply(generation, &reply, nullptr);
    };
    request.onFailure = [this, generation](std::exception_ptr error) {
        onHandshakeReply(generation, nullptr, error);
    };
    std::vector<Request> one;
    one.push_back(std::move(request));
    send(std::move(one), timing_.requestTimeout);
}

void BayeuxClient::onHandshakeReply(std::uint64_t generation, const json* reply,
                                    std::exception_ptr error) {
    if (auto abandoned = abandonedHandshakes_.find(generation);
        abandoned != abandonedHandshakes_.end()) {
        Action onComplete = std::move(abandoned->second);
        abandonedHandshakes_.erase(abandoned);
        endAbandonedHandshake(reply, std::move(onComplete));
        return;
    }
    if (generation != generation_ || state_ != State::Handshaking) {
        return;
    }
    handshakeInFlight_ = 0;
    if (reply && isSuccessful(*reply) && !stringMember(*reply, "clientId").empty()) {
        const json* types = member(*reply, "supportedConnectionTypes");
        const bool longPolling = types && types->is_array() &&
                                 std::any_of(types->begin(), types->end(), [](const json& t) {
                                     return t.is_string() && t == texts::kLongPolling;
                                 });
        if (!longPolling) {
            state_ = State::Refused;
            auto refused = failure(std::string(texts::kNoConnectionType));
            rtc::Log::error(texts::kLogTag, std::string(texts::kNoConnectionType));
            runAction([&] {
                if (onConnectFailure_) {
                    onConnectFailure_(refused);
                }
            });
            return;
        }
        {
            std::lock_guard lock(mutex_);
            clientId_ = stringMember(*reply, "clientId");
        }
        const json* session = extMember(*reply, texts::kExtSessionId);
        sessionId_ = session && session->is_string() ? session->get<std::string>() : "";
        pollHold_ = boundedMs(extMember(*reply, texts::kExtTimeout), timing_.maxPollHold)
                        .value_or(timing_.defaultPollHold);
        pollInterval_ = std::chrono::milliseconds(0);
        adviceReconnect_.clear();
        if (const json* advice = member(*reply, "advice"); advice && advice->is_object()) {
            adviceReconnect_ = stringMember(*advice, "reconnect");
            pollInterval_ = boundedMs(member(*advice, "interval"), timing_.maxPollInterval)
                                .value_or(pollInterval_);
        }
        ack_ = false;
        state_ = State::Connected;
        handshakeRetry_ = timing_.firstHandshakeRetry;
        // Records and subscriptions made outside any action are the client's to renew after a
        // broken stream (streamBroken() kept only those).
        std::vector<Binding> bindings;
        std::vector<Subscription> subscriptions;
        if (reconnecting_) {
            bindings = std::move(bindings_);
            bindings_.clear();
            std::erase_if(subscriptions_, [&](Subscription& s) {
                if (!s.confirmed) {
                    return false;
                }
                subscriptions.push_back(std::move(s));
                return true;
            });
        }
        ++batchDepth_;
        for (auto& binding : bindings) {
            doBind(std::move(binding.records), std::move(binding.ext), true, {}, {});
        }
        for (auto& subscription : subscriptions) {
            doSubscribe(std::move(subscription.channels), std::move(subscription.ext), true, {}, {},
                        std::move(subscription.onReceive));
        }
        // What the success action asks for is held too, and goes out with the renewals before
        // the first long-poll: its operations post to this queue, so they are held by the time
        // the task posted after the action runs.
        runAction(onConnect_);
        post([generation](BayeuxClient& self) {
            --self.batchDepth_;
            self.startPolling(generation);
        });
        return;
    }
    std::string text;
    int code = 0;
    if (reply) {
        text = stringMember(*reply, "error");
        code = errorCode(text);
        if (text.empty()) {
            text = "The handshake was not successful.";
        }
    } else {
        text = rtc::Exception::describe(error);
    }
    if (code >= 800 && code <= 899) {
        state_ = State::Refused;
        rtc::Log::error(texts::kLogTag, "The server refused the handshake: " + text);
        auto refused = failure(text, code);
        runAction([&] {
            if (onConnectFailure_) {
                onConnectFailure_(refused);
            }
        });
        return;
    }
    rtc::Log::warn(texts::kLogTag, "Handshake failed (" + text + "); retrying in " +
                                       std::to_string(handshakeRetry_.count()) + " ms.");
    retryHandshake();
}

void BayeuxClient::startPolling(std::uint64_t generation) {
    if (state_ != State::Connected || generation != generation_) {
        return;
    }
    if (batchDepth_ == 0) {
        flush();
    }
    poll();
}

void BayeuxClient::endAbandonedHandshake(const json* reply, Action onComplete) {
    const std::string clientId =
        reply && isSuccessful(*reply) ? stringMember(*reply, "clientId") : std::string();
    if (clientId.empty()) {
        runAction(onComplete);
        return;
    }
    Request request;
    request.message = {{"channel", texts::kDisconnectChannel},
                       {"id", std::to_string(nextId_++)},
                       {"clientId", clientId}};
    if (const json* session = extMember(*reply, texts::kExtSessionId);
        session && session->is_string()) {
        request.message["ext"][texts::kExtSessionId] = *session;
    }
    auto done = std::make_shared<Action>(std::move(onComplete));
    request.onReply = [this, done](const json&) { runAction(*done); };
    request.onFailure = [this, done](std::exception_ptr) { runAction(*done); };
    std::vector<Request> one;
    one.push_back(std::move(request));
    send(std::move(one), timing_.requestTimeout);
}

void BayeuxClient::retryHandshake() {
    const auto delay = handshakeRetry_;
    handshakeRetry_ = handshakeRetry_ > std::chrono::milliseconds::max() / 2
                          ? std::chrono::milliseconds::max()
                          : handshakeRetry_ * 2;
    const std::uint64_t generation = generation_;
    scheduler_->postAfter(delay, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (self && self->generation_ == generation && self->state_ == State::Handshaking) {
            self->sendHandshake();
        }
    });
}

void BayeuxClient::poll() {
    if (state_ != State::Connected) {
        return;
    }
    json message = {{"channel", texts::kConnectChannel}, {"connectionType", texts::kLongPolling}};
    stamp(message, true);
    message["ext"][texts::kExtAck] = ack_;
    net::HttpRequest http;
    http.method = "POST";
    http.url = requestUrl_;
    http.headers = {{"Content-Type", "application/json"}};
    http.body = "[" + dump(message) + "]";
    http.timeout = pollHold_ + timing_.pollGrace;
    const std::uint64_t generation = generation_;
    http_->send(std::move(http), [weak = weak_from_this(), generation](const net::HttpResponse& r) {
        if (auto self = weak.lock()) {
            self->post([generation, response = r](BayeuxClient& client) {
                client.onPollReply(generation, response);
            });
        }
    });
}

void BayeuxClient::onPollReply(std::uint64_t generation, const net::HttpResponse& response) {
    if (generation != generation_ || state_ != State::Connected) {
        return;
    }
    std::string why;
    std::optional<json> messages = replyMessages(response, why);
    const json* answer = nullptr;
    int delivered = 0;
    if (messages) {
        for (const json& message : *messages) {
            if (!message.is_object()) {
                rtc::Log::warn(texts::kLogTag, "Dropped a poll element that is not an object.");
                continue;
            }
            const std::string channel = stringMember(message, "channel");
            if (channel == texts::kConnectChannel) {
                if (!answer) {
                    answer = &message;
                }
            } else if (channel.empty() || channel.starts_with("/meta/")) {
                rtc::Log::debug(texts::kLogTag, "Dropped an unexpected message on a poll.");
            } else {
                ++delivered;
            }
        }
    }
    if (answer) {
        if (const json* advice = member(*answer, "advice"); advice && advice->is_object()) {
            if (const json* reconnect = member(*advice, "reconnect");
                reconnect && reconnect->is_string()) {
                adviceReconnect_ = reconnect->get<std::string>();
            }
            pollInterval_ = boundedMs(member(*advice, "interval"), timing_.maxPollInterval)
                                .value_or(pollInterval_);
        }
    }
    if (messages) {
        for (const json& message : *messages) {
            const std::string channel = stringMember(message, "channel");
            if (message.is_object() && !channel.empty() && !channel.starts_with("/meta/")) {
                deliver(message);
            }
        }
    }
    // An action may have disconnected the client meanwhile.
    if (generation != generation_ || state_ != State::Connected) {
        return;
    }
    const bool succeeded = answer && isSuccessful(*answer);
    if (!succeeded && !(messages && adviceReconnect_ == "retry")) {
        rtc::Log::warn(texts::kLogTag,
                       "The long-poll stream broke: " + (messages ? std::string("the server "
                                                                                "refused the poll.")
                                                                  : why));
        streamBroken();
        return;
    }
    ack_ = succeeded && delivered > 0;
    scheduler_->postAfter(pollInterval_, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (self && self->generation_ == generation) {
            self->poll();
        }
    });
}

void BayeuxClient::streamBroken() {
    ++generation_;
    std::vector<Action> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, handler] : streamFailureHandlers_) {
            handlers.push_back(handler);
        }
        lastClientId_ = clientId_;
        clientId_.clear();
    }
    lastSessionId_ = sessionId_;
    state_ = State::Handshaking;
    for (const auto& handler : handlers) {
        runAction(handler);
    }
    if (state_ != State::Handshaking) {
        return;
    }
    // Everything bound or subscribed is lost with the server-side client; only what the client
    // renews itself survives, to be sent again after the handshake.
    std::size_t lost = bindings_.size() + subscriptions_.size();
    std::erase_if(bindings_, [](const Binding& b) { return !b.renew; });
    std::erase_if(subscriptions_, [](const Subscription& s) { return !s.renew || !s.confirmed; });
    rtc::Log::debug(texts::kLogTag, "Lost " + std::to_string(lost) +
                                        " bound record sets and subscriptions with the stream.");
    reconnecting_ = true;
    ack_ = false;
    handshakeRetry_ = timing_.firstHandshakeRetry;
    ++generation_;
    sendHandshake();
}

// --- bind and subscribe -------------------------------------------------------------------

void BayeuxClient::addExt(Request& request, const ExtOptions& ext) {
    if (ext.tag) {
        request.message["ext"][texts::kExtTag] = *ext.tag;
    }
    if (ext.metaJson) {
        request.message["ext"][texts::kExtMeta] = nullptr;
        if (isDocument(*ext.metaJson)) {
            request.raw["/ext/" + pointerToken(texts::kExtMeta)] = *ext.metaJson;
        }
    }
}

void BayeuxClient::doBind(std::vector<Record> records, ExtOptions ext, bool renew, Action onSuccess,
                          FailureAction onFailure) {
    Request request;
    json binding = json::array();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!isDocument(records[i].valueJson)) {
            if (onFailure) {
                auto error = failure("The value of record \"" + records[i].key + "\" is not JSON.");
                runAction([&] { onFailure(error); });
            }
            return;
        }
        binding.push_back({{"key", records[i].key}, {"value", nullptr}});
        request.raw["/binding/" + std::to_string(i) + "/value"] = records[i].valueJson;
    }
    request.message = {{"channel", texts::kBindChannel}, {"binding", std::move(binding)}};
    addExt(request, ext);
    auto kept = std::make_shared<Binding>(Binding{std::move(records), std::move(ext), renew});
    request.onReply = [this, kept, onSuccess, onFailure](const json& reply) {
        if (isSuccessful(reply)) {
            bindings_.push_back(*kept);
            runAction(onSuccess);
        } else {
            auto error = replyFailure(reply, texts::kBindChannel);
            rtc::Log::warn(texts::kLogTag, "Bind failed: " + rtc::Exception::describe(error));
            if (onFailure) {
                runAction([&] { onFailure(error); });
            }
        }
    };
    request.onFailure = [this, onFailure](std::exception_ptr error) {
        if (onFailure) {
            runAction([&] { onFailure(error); });
        }
    };
    enqueue(std::move(request));
}

void BayeuxClient::doSubscribe(std::vector<std::string> channels, ExtOptions ext, bool renew,
                               SubscribeSuccess onSuccess, FailureAction onFailure,
                               ReceiveAction onReceive) {
    Request request;
    request.message = {{"channel", texts::kSubscribeChannel}, {"subscription", channels}};
    addExt(request, ext);
    // Receiving starts with the request: the server may deliver on a poll before this POST's
    // reply has been read.
    const std::uint64_t id = nextSubscriptionId_++;
    subscriptions_.push_back(Subscription{id, channels, ext, std::move(onReceive), renew});
    auto remove = [this, id] {
        std::erase_if(subscriptions_, [id](const Subscription& s) { return s.id == id; });
    };
    request.onReply = [this, id, remove, onSuccess, onFailure](const json& reply) {
        if (!isSuccessful(reply)) {
            remove();
            auto error = replyFailure(reply, texts::kSubscribeChannel);
            rtc::Log::warn(texts::kLogTag, "Subscribe failed: " + rtc::Exception::describe(error));
            if (onFailure) {
                runAction([&] { onFailure(error); });
            }
            return;
        }
        for (auto& subscription : subscriptions_) {
            if (subscription.id == id) {
                subscription.confirmed = true;
            }
        }
        std::optional<Subscribers> subscribers;
        if (const json* list = extMember(reply, texts::kExtSubscribers);
            list && list->is_object()) {
            subscribers.emplace();
            for (const auto& [channel, clients] : list->items()) {
                auto& entry = (*subscribers)[channel];
                if (!clients.is_array()) {
                    continue;
                }
                for (const json& client : clients) {
                    if (auto info = parseClient(client)) {
                        entry.push_back(std::move(*info));
                    }
                }
            }
        }
        if (onSuccess) {
            runAction([&] { onSuccess(subscribers); });
        }
    };
    request.onFailure = [this, remove, onFailure](std::exception_ptr error) {
        remove();
        if (onFailure) {
            runAction([&] { onFailure(error); });
        }
    };
    enqueue(std::move(request));
}

}  // namespace marv::pubsub
