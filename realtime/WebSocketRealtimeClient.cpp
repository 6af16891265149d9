/*
 * Drives the connection. Public calls post to the main queue, where startConnect opens a transport
 * attempt to the current host, and the transport's events come back, tagged with their attempt
 * number, through onTransportEvent. Decoded frames go to onFrame, which settles ACK and NACK
 * against pending_, routes channel frames, and moves the state through Connected, Disconnected,
 * Suspended, Closed and Failed. Counted messages wait in queued_ before a connection exists and in
 * pending_ until they are answered; both queues fail on suspend, close or failure. Timers made by
 * after() cover the connect and close timeouts, idle detection, retry backoff and the suspend
 * deadline.
 */
#include "realtime/WebSocketRealtimeClient.h"

#include <algorithm>

#include "realtime/FrameCodec.h"
#include "realtime/ProtocolMessage.h"
#include "realtime/RealtimeTexts.h"
#include "realtime/WebSocketRealtimeChannel.h"
#include "realtime/WebSocketTransport.h"
#include "rtc/Log.h"

namespace marv::realtime {

namespace {

// Tried in order on each fresh connection: the primary host first, then the next fallback whenever
// an attempt fails before CONNECTED.
constexpr const char* primaryHost = "main.realtime.ably.net";
constexpr const char* fallbackHosts[] = {
    "main.a.fallback.ably-realtime.com", "main.b.fallback.ably-realtime.com",
    "main.c.fallback.ably-realtime.com", "main.d.fallback.ably-realtime.com",
    "main.e.fallback.ably-realtime.com",
};
// Frames every field of which means the same from this protocol version on; newer additions
// are keys that the decoder ignores.
constexpr const char* protocolVersion = "2";
constexpr const char* agent = "marvollipeska-realtime/0.1";

// Writes every byte other than letters, digits and -_.~ as %XX in uppercase hex, so a multi-byte
// UTF-8 character becomes one %XX per byte. For example, a space becomes %20 and '/' becomes %2F.
std::string percentEncode(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

ErrorInfo makeError(int code, int statusCode, std::string_view message) {
    return ErrorInfo{code, statusCode, std::string(message)};
}

// Token errors are the codes 40140 to 40149. This client has no way to renew a token, so these
// errors end the connection as Failed.
bool isTokenError(const ErrorInfo& error) {
    return error.code >= 40140 && error.code < 40150;
}

// Transport event kinds as they travel through the queue as int; their values must match the
// transport's event kinds that are cast to int in create.
enum TransportKind { Opened, Frame, Closed };

// The server's times are bounded before they reach any arithmetic or timer: a value up to
// 2^63 - 1 on the wire would overflow the idle limit's sum, and the timers count in int
// milliseconds. The service itself speaks of seconds here (15 s idle, 2 min state TTL).
constexpr std::chrono::milliseconds maxServerIdleInterval = std::chrono::minutes(10);
constexpr std::chrono::milliseconds maxServerStateTtl = std::chrono::hours(1);

// Clamps a server value into 0..limit. For example, a maxIdleInterval of 15000 stays 15000 ms, a
// negative value becomes 0, which turns idle detection off, and 2^63 - 1 becomes 600000 ms.
std::chrono::milliseconds bounded(std::int64_t value, std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(std::clamp<std::int64_t>(value, 0, limit.count()));
}

}  // namespace

// Builds the client, then the transport. The transport's callback runs on the transport's worker:
// it copies each event into a task for the main queue and holds the client only weakly, so an
// event that arrives after the client is gone is dropped. The attempt number travels with the
// event so that onTransportEvent can ignore attempts that are over.
std::shared_ptr<WebSocketRealtimeClient> WebSocketRealtimeClient::create(
    ClientOptions options, std::shared_ptr<platform::MainQueue> queue) {
    std::shared_ptr<WebSocketRealtimeClient> client(
        new WebSocketRealtimeClient(std::move(options), std::move(queue)));
    std::weak_ptr<WebSocketRealtimeClient> weak = client;
    auto events = client->queue_;
    client->transport_ = std::make_unique<WebSocketTransport>(
        client->options_.extraCaCertificatesPem, FrameCodec::maxFrameBytes,
        [weak, events](std::uint64_t attempt, const WebSocketTransport::Event& event) {
            events->post([weak, attempt, kind = static_cast<int>(event.kind), bytes = event.bytes,
                          reason = event.reason] {
                if (auto self = weak.lock()) {
                    self->onTransportEvent(attempt, kind, bytes, reason);
                }
            });
        });
    // autoConnect only posts startConnect, so the caller receives the client before any state
    // change is reported.
    if (client->options_.autoConnect) {
        client->connect();
    }
    return client;
}

WebSocketRealtimeClient::WebSocketRealtimeClient(ClientOptions options,
                                                 std::shared_ptr<platform::MainQueue> queue)
    : options_(std::move(options)),
      queue_(std::move(queue)),
      connectionStateTtl_(options_.connectionStateTtl),
      jitter_(std::random_device{}()) {
    // With no endpoint, the default host list is used, with the port chosen by the TLS setting. A
    // parsed endpoint gives one host and no fallbacks. An endpoint that cannot be parsed leaves
    // hosts_ empty and endpointValid_ false, and startConnect fails before any host is read.
    if (options_.endpoint.empty()) {
        hosts_.push_back(primaryHost);
        hosts_.insert(hosts_.end(), std::begin(fallbackHosts), std::end(fallbackHosts));
        tls_ = options_.tls;
        port_ = tls_ ? options_.tlsPort : options_.port;
    } else if (const auto endpoint = Endpoint::parse(options_.endpoint)) {
        hosts_.push_back(endpoint->host);
        tls_ = endpoint->tls;
        port_ = endpoint->port;
    } else {
        endpointValid_ = false;
    }
}

WebSocketRealtimeClient::~WebSocketRealtimeClient() {
    for (auto* timer : {&requestTimer_, &idleTimer_, &retryTimer_, &suspendTimer_}) {
        cancelTimer(*timer);
    }
    // The transport's worker is joined here; its late events find no client.
    transport_.reset();
}

// Main-queue tasks hold the client weakly, and a task still queued when the client is destroyed is
// skipped; this is what lets tasks and timers capture this.
void WebSocketRealtimeClient::post(std::function<void()> task) {
    std::weak_ptr<WebSocketRealtimeClient> weak = weak_from_this();
    queue_->post([weak, task = std::move(task)] {
        if (auto self = weak.lock()) {
            task();
        }
    });
}

// Ids are handed out under the mutex, so listeners added from different threads get distinct ids.
std::uint64_t WebSocketRealtimeClient::onConnectionStateChange(StateListener listener) {
    std::lock_guard lock(mutex_);
    stateListeners_.emplace(nextListenerId_, std::move(listener));
    return nextListenerId_++;
}

void WebSocketRealtimeClient::removeConnectionStateListener(std::uint64_t listenerId) {
    std::lock_guard lock(mutex_);
    stateListeners_.erase(listenerId);
}

void WebSocketRealtimeClient::connect() {
    // Only posts; the state checks happen in startConnect on the queue.
    post([this] { startConnect(); });
}

void WebSocketRealtimeClient::close() {
    // The task holds the client: an owner that closes and then lets go at once (a replaced
    // client) still gets its CLOSE sent rather than its socket aborted.
    auto self = weak_from_this().lock();
    if (!self) {
        // Called while the client is being destroyed: its transport ends with it.
        return;
    }
    queue_->post([self = std::move(self)] { self->closeNow(); });
}

void WebSocketRealtimeClient::closeNow() {
    // When Connected: announce Closing, send CLOSE and give the service realtimeRequestTimeout to
    // answer. A CLOSED frame, the transport closing, or that timer each end in enterClosed. The
    // idle and request timers are stopped so that neither reports a lost transport in the
    // meantime.
    switch (state_) {
        case ConnectionState::Connected:
            setState(ConnectionState::Closing, std::nullopt);
            sendControl({{"action", ProtocolMessage::Close}});
            cancelTimer(idleTimer_);
            cancelTimer(requestTimer_);
            requestTimer_ =
                after(options_.realtimeRequestTimeout, [this] { enterClosed(std::nullopt); });
            break;
        case ConnectionState::Closing:
        case ConnectionState::Closed:
        case ConnectionState::Failed:
            break;
        default:
            // Nothing to say goodbye on: a connection that is not up ends at once.
            enterClosed(std::nullopt);
            break;
    }
}

std::shared_ptr<RealtimeChannel> WebSocketRealtimeClient::channel(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Made on first use under the mutex, so callers on any thread get the same object for a name;
    // the map keeps each channel alive for the client's lifetime.
    auto& channel = channels_[name];
    if (!channel) {
        channel = std::make_shared<WebSocketRealtimeChannel>(name, weak_from_this());
    }
    return channel;
}

ConnectionState WebSocketRealtimeClient::connectionState() const {
    return stateSnapshot_.load();
}

std::string WebSocketRealtimeClient::connectionId() const {
    std::lock_guard lock(mutex_);
    return connectionIdSnapshot_;
}

// Copies the channels under the mutex, so callers can notify them without holding the lock while
// channel() may run on another thread.
std::vector<std::shared_ptr<WebSocketRealtimeChannel>> WebSocketRealtimeClient::channelList()
    const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<WebSocketRealtimeChannel>> list;
    for (const auto& [name, channel] : channels_) {
        list.push_back(channel);
    }
    return list;
}

std::shared_ptr<platform::Timer> WebSocketRealtimeClient::after(std::chrono::milliseconds delay,
                                                                std::function<void()> task) {
    // A repeating timer that stops itself on its first tick. The cell is filled after
    // scheduling, which is safe: the first tick comes one interval later, on this queue.
    auto cell = std::make_shared<std::weak_ptr<platform::Timer>>();
    std::weak_ptr<WebSocketRealtimeClient> weak = weak_from_this();
    // A zero or negative delay becomes 1 ms. The cell holds the timer only weakly, so the closure
    // does not keep its own timer alive. A tick that finds the timer invalidated returns, which
    // lets cancelTimer stop a pending task; otherwise the timer is invalidated before the task
    // runs, making it one-shot. The task runs only while the client lives.
    auto timer = queue_->scheduleRepeating(std::max(delay, std::chrono::milliseconds(1)),
                                           [cell, weak, task = std::move(task)] {
                                               if (auto timer = cell->lock()) {
                                                   if (!timer->isValid()) {
                                                       return;
                                                   }
                                                   timer->invalidate();
                                               }
                                               if (auto self = weak.lock()) {
                                                   task();
                                               }
                                           });
    *cell = timer;
    return timer;
}

// Invalidates and drops the handle. An empty handle is left alone, so calling this twice does
// nothing more.
void WebSocketRealtimeClient::cancelTimer(std::shared_ptr<platform::Timer>& timer) {
    if (timer) {
        timer->invalidate();
        timer.reset();
    }
}

void WebSocketRealtimeClient::setState(ConnectionState state, std::optional<ErrorInfo> reason) {
    // A repeated state is not reported, so listeners hear each change only once.
    if (state == state_) {
        return;
    }
    const ConnectionStateChange change{state_, state, std::move(reason)};
    state_ = state;
    stateSnapshot_ = state;
    rtc::Log::info(texts::kLogTag,
                   change.reason ? rtc::Log::format(texts::kConnectionStateChangeReason,
                                                    {toString(change.previous), toString(state),
                                                     std::to_string(change.reason->code),
                                                     change.reason->message})
                                 : rtc::Log::format(texts::kConnectionStateChange,
                                                    {toString(change.previous), toString(state)}));
    // Listeners are copied under the mutex and called after it is released, so a listener may add
    // or remove listeners without blocking on it.
    std::vector<StateListener> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, listener] : stateListeners_) {
            listeners.push_back(listener);
        }
    }
    for (const auto& listener : listeners) {
        listener(change);
    }
}

void WebSocketRealtimeClient::startConnect() {
    // Already connecting, connected or closing: nothing to do. From Closed or Failed, the id, key
    // and serial counter are cleared so the attempt does not resume. From Initialized,
    // Disconnected or Suspended the key is kept and the attempt resumes.
    switch (state_) {
        case ConnectionState::Connecting:
        case ConnectionState::Connected:
        case ConnectionState::Closing:
            return;
        case ConnectionState::Closed:
        case ConnectionState::Failed:
            // A fresh connection: nothing of the old one is resumed.
            connectionId_.clear();
            connectionKey_.clear();
            msgSerial_ = 0;
            break;
        default:
            break;
    }
    // An invalid endpoint fails here on every connect, before hosts_, which is empty in that case,
    // is indexed.
    if (!endpointValid_) {
        enterFailed(makeError(texts::kConnectionFailedCode, 400, texts::kBadEndpoint));
        return;
    }
    // A pending retry would start a second attempt, so it is cancelled; each connect begins again
    // at the primary host.
    cancelTimer(retryTimer_);
    hostIndex_ = 0;
    setState(ConnectionState::Connecting, std::nullopt);
    startAttempt();
}

std::string WebSocketRealtimeClient::connectionUrl() const {
    // IPv6 literals contain ':' and need brackets in a URL: "::1" becomes "[::1]".
    std::string host = hosts_[hostIndex_];
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    std::string url = std::string(tls_ ? "wss://" : "ws://") + host + ":" + std::to_string(port_) +
                      "/?accessToken=" + percentEncode(options_.token) + "&format=" +
                      (options_.format == ClientOptions::Format::MessagePack ? "msgpack" : "json") +
                      "&echo=" + (options_.echoMessages ? "true" : "false") +
                      "&heartbeats=true&v=" + protocolVersion + "&agent=" + percentEncode(agent);
    // When resuming, the last connection key lets the service continue the old connection and its
    // channels.
    if (!connectionKey_.empty()) {
        url += "&resume=" + percentEncode(connectionKey_);
    }
    return url;
}

void WebSocketRealtimeClient::startAttempt() {
    // A new attempt number makes the events of earlier attempts stale in onTransportEvent.
    ++attempt_;
    transportOpen_ = false;
    rtc::Log::debug(
        texts::kLogTag,
        rtc::Log::format(connectionKey_.empty() ? texts::kConnecting : texts::kConnectingResuming,
                         {hosts_[hostIndex_], std::to_string(port_)}));
    transport_->open(attempt_, connectionUrl());
    cancelTimer(requestTimer_);
    // If no CONNECTED arrives within realtimeRequestTimeout, the attempt counts as lost, which
    // moves on to the next host or schedules a retry.
    requestTimer_ = after(options_.realtimeRequestTimeout, [this] {
        onTransportLost(makeError(texts::kTimeoutCode, 504, texts::kConnectTimeout));
    });
}

// Passes normal on to the transport; enterClosed passes true and every other caller passes false.
void WebSocketRealtimeClient::dropTransport(bool normal) {
    transport_->close(attempt_, normal);
    // Events of this attempt still under way are ignored from now on.
    ++attempt_;
    transportOpen_ = false;
    cancelTimer(idleTimer_);
    cancelTimer(requestTimer_);
}

std::string WebSocketRealtimeClient::withoutToken(std::string text) const {
    // The socket library's error texts are not ours: make sure none carries the token (raw or
    // as it stands in the URL) into the log.
    for (const auto& secret : {options_.token, percentEncode(options_.token)}) {
        if (secret.empty()) {
            continue;
        }
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), "<token>");
        }
    }
    return text;
}

void WebSocketRealtimeClient::onTransportEvent(std::uint64_t attempt, int kind,
                                               const std::string& bytes,
                                               const std::string& reason) {
    // Events tagged with an older attempt belong to a transport already dropped and are ignored.
    if (attempt != attempt_) {
        return;
    }
    switch (kind) {
        case Opened:
            transportOpen_ = true;
            break;
        case Frame: {
            // The bytes are decoded in the configured format into a tree and then into a
            // ProtocolMessage; either step may fail.
            const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
            const auto tree = FrameCodec::decode({data, bytes.size()}, options_.format);
            const auto frame = tree ? ProtocolMessage::fromJson(*tree) : std::nullopt;
            if (!frame) {
                // A frame we cannot read says nothing reliable; the connection carries on, and
                // the idle timer still sees that the server is alive.
                rtc::Log::warn(texts::kLogTag, rtc::Log::format(texts::kUnreadableFrame,
                                                                {std::to_string(bytes.size())}));
                rearmIdleTimer();
                return;
            }
            onFrame(*frame);
            break;
        }
        case Closed:
            rtc::Log::info(texts::kLogTag,
                           rtc::Log::format(texts::kTransportClosed, {withoutToken(reason)}));
            // While closing, the socket ending is the expected finish. In any other state it is a
            // lost transport, which onTransportLost ignores outside Connecting and Connected.
            if (state_ == ConnectionState::Closing) {
                enterClosed(std::nullopt);
            } else {
                onTransportLost(makeError(texts::kDisconnectedCode, 400, texts::kTransportLost));
            }
            break;
    }
}

void WebSocketRealtimeClient::rearmIdleTimer() {
    // There is no idle detection before CONNECTED, or when the server gave no positive
    // maxIdleInterval.
    if (state_ != ConnectionState::Connected || maxIdleInterval_.count() <= 0) {
        return;
    }
    cancelTimer(idleTimer_);
    // realtimeRequestTimeout is added as grace on top of the server's interval. For example, with
    // 15 s idle and a 10 s request timeout, 25 s of silence counts as a lost transport.
    idleTimer_ = after(maxIdleInterval_ + options_.realtimeRequestTimeout, [this] {
        onTransportLost(makeError(texts::kDisconnectedCode, 400, texts::kIdleTimeout));
    });
}

// A frame for a channel this client never made is dropped.
void WebSocketRealtimeClient::routeToChannel(const ProtocolMessage& frame) {
    std::shared_ptr<WebSocketRealtimeChannel> channel;
    {
        std::lock_guard lock(mutex_);
        // frame.channel is dereferenced without a check here; both callers route only frames that
        // carry a channel.
        const auto found = channels_.find(*frame.channel);
        if (found != channels_.end()) {
            channel = found->second;
        }
    }
    // The channel is called outside the mutex, since its handlers call back into the client.
    if (channel) {
        channel->onFrame(frame);
    }
}

void WebSocketRealtimeClient::onFrame(const ProtocolMessage& frame) {
    // Every readable frame, whatever its action, shows the server is alive and restarts the idle
    // timer.
    rearmIdleTimer();
    switch (frame.action) {
        case ProtocolMessage::Heartbeat:
            break;
        case ProtocolMessage::Connected:
            onConnected(frame);
            break;
        case ProtocolMessage::Ack:
        case ProtocolMessage::Nack:
            onAckOrNack(frame);
            break;
        case ProtocolMessage::Disconnected: {
            const auto error = frame.error.value_or(
                makeError(texts::kDisconnectedCode, 400, texts::kTransportLost));
            // A token error cannot be recovered without a renewal, so it fails the connection. Any
            // other DISCONNECTED drops the transport and goes through the usual retry path.
            if (isTokenError(error)) {
                dropTransport(false);
                enterFailed(
                    makeError(texts::kTokenNotRenewableCode, 401, texts::kTokenNotRenewable));
            } else {
                dropTransport(false);
                onTransportLost(error);
            }
            break;
        }
        case ProtocolMessage::Error: {
            const auto error = frame.error.value_or(
                makeError(texts::kConnectionFailedCode, 500, texts::kTransportLost));
            // An ERROR that names a channel concerns that channel only and is routed in any
            // connection state. Without a channel it fails the connection.
            if (frame.channel) {
                routeToChannel(frame);
                break;
            }
            dropTransport(false);
            enterFailed(isTokenError(error) ? makeError(texts::kTokenNotRenewableCode, 401,
                                                        texts::kTokenNotRenewable)
                                            : error);
            break;
        }
        case ProtocolMessage::Closed:
            enterClosed(std::nullopt);
            break;
        case ProtocolMessage::Attached:
        case ProtocolMessage::Detached:
        case ProtocolMessage::Message:
        case ProtocolMessage::Presence:
        case ProtocolMessage::Sync: {
            // Channel frames outside Connected, or without a channel name, are dropped.
            if (state_ != ConnectionState::Connected || !frame.channel) {
                break;
            }
            routeToChannel(frame);
            break;
        }
        default:
            // Actions this client has no use for (AUTH, OBJECT...) are ignored.
            break;
    }
}

void WebSocketRealtimeClient::onConnected(const ProtocolMessage& frame) {
    // CONNECTED is taken only while connecting or already connected; a late one after close,
    // failure or loss is ignored.
    if (state_ != ConnectionState::Connecting && state_ != ConnectionState::Connected) {
        return;
    }
    // Connected again: the connect timeout and the suspend deadline are stopped, and the backoff
    // starts over.
    cancelTimer(requestTimer_);
    cancelTimer(suspendTimer_);
    retryCount_ = 0;
    const std::string newId = frame.connectionId.value_or("");
    // On a working connection, a CONNECTED that names no connection, or this one, only refreshes
    // the details (an in-band re-authentication). One that names another connection, on the
    // same transport or a new one, starts a new connection.
    const bool refreshOnly =
        state_ == ConnectionState::Connected && (newId.empty() || newId == connectionId_);
    if (!refreshOnly) {
        // A different id means the service did not resume. Pending messages lose their serials
        // (set to -1), so transmit numbers them afresh from 0. With no previous id there is
        // nothing to reset.
        if (!connectionId_.empty() && newId != connectionId_) {
            // The old connection is gone: unsettled messages take new serials from 0 on this
            // one.
            msgSerial_ = 0;
            for (auto& outgoing : pending_) {
                outgoing.serial = -1;
            }
        }
        connectionId_ = newId;
        std::lock_guard lock(mutex_);
        connectionIdSnapshot_ = newId;
    }
    const auto& details = frame.connectionDetails;
    // The key in connectionDetails is preferred over the top-level one. With neither, the key
    // becomes empty and the next attempt will not resume.
    connectionKey_ = details && details->connectionKey ? *details->connectionKey
                                                       : frame.connectionKey.value_or("");
    // Server times replace the configured state TTL and turn on idle detection; when they are
    // missing, the option and "no idle timer" are used instead.
    connectionStateTtl_ = details && details->connectionStateTtl
                              ? bounded(*details->connectionStateTtl, maxServerStateTtl)
                              : options_.connectionStateTtl;
    maxIdleInterval_ = details && details->maxIdleInterval
                           ? bounded(*details->maxIdleInterval, maxServerIdleInterval)
                           : std::chrono::milliseconds(0);
    if (refreshOnly) {
        rearmIdleTimer();
        return;
    }
    // A new connection, also when it comes on the same transport: its serials start at 0, so the
    // messages still waiting go again under new ones (the old connection's answers will never
    // come), and the channels attach again.
    setState(ConnectionState::Connected, frame.error);
    rearmIdleTimer();
    // Channels are told first, so their ATTACH frames go out ahead of the resent and queued
    // messages.
    for (const auto& channel : channelList()) {
        channel->onConnected();
    }
    // Messages the last transport carried without an answer go once more, before the ones that
    // waited for the connection; the service drops a repeat it has already seen.
    std::deque<Outgoing> resend;
    resend.swap(pending_);
    for (auto& outgoing : resend) {
        transmit(outgoing);
        pending_.push_back(std::move(outgoing));
    }
    std::deque<Outgoing> waiting;
    waiting.swap(queued_);
    for (auto& outgoing : waiting) {
        transmit(outgoing);
        pending_.push_back(std::move(outgoing));
    }
}

void WebSocketRealtimeClient::transmit(Outgoing& outgoing) {
    // A serial stays with a message across resends; only -1 draws the next one. msgSerial_ is
    // therefore the count of serials this connection has assigned.
    if (outgoing.serial < 0) {
        outgoing.serial = msgSerial_++;
    }
    outgoing.frame["msgSerial"] = outgoing.serial;
    const bool binary = options_.format == ClientOptions::Format::MessagePack;
    transport_->send(attempt_, FrameCodec::encode(outgoing.frame, options_.format), binary);
}

void WebSocketRealtimeClient::sendControl(const nlohmann::json& frame) {
    // Control frames are never queued. Outside Connected and Closing they are dropped, and callers
    // send what they need again on CONNECTED.
    if (state_ != ConnectionState::Connected && state_ != ConnectionState::Closing) {
        return;
    }
    const bool binary = options_.format == ClientOptions::Format::MessagePack;
    transport_->send(attempt_, FrameCodec::encode(frame, options_.format), binary);
}

void WebSocketRealtimeClient::sendCounted(nlohmann::json frame, Completion completion) {
    Outgoing outgoing{std::move(frame), std::move(completion)};
    // When Connected, the message is sent and kept in pending_ until answered. Before a connection
    // exists (Initialized, Connecting, Disconnected) it waits in queued_ if queueMessages is set.
    // In Suspended, Closing, Closed or Failed, or with queuing turned off, the completion fails at
    // once with the not-connected error.
    switch (state_) {
        case ConnectionState::Connected:
            transmit(outgoing);
            pending_.push_back(std::move(outgoing));
            return;
        case ConnectionState::Initialized:
        case ConnectionState::Connecting:
        case ConnectionState::Disconnected:
            if (options_.queueMessages) {
                queued_.push_back(std::move(outgoing));
                return;
            }
            break;
        default:
            break;
    }
    if (outgoing.completion) {
        outgoing.completion(makeError(texts::kConnectionFailedCode, 400, texts::kNotConnected));
    }
}

void WebSocketRealtimeClient::onAckOrNack(const ProtocolMessage& frame) {
    // An answer about serials this connection has not sent yet, or about none at all, is
    // nonsense; taken literally it would settle every waiting message as skipped.
    if (!frame.msgSerial || *frame.msgSerial < 0 || *frame.msgSerial >= msgSerial_ ||
        frame.count <= 0) {
        return;
    }
    // Settles from the front of pending_, whose serials ascend. Example: msgSerial_ is 5, pending
    // serials are 0..4, and an ACK arrives for serial 2 with count 2, so first is 2 and end is 4.
    // Serials 0 and 1 fail as not acknowledged, 2 and 3 succeed, and 4 keeps waiting. A count of
    // 10 would be capped at end 5.
    const std::int64_t first = *frame.msgSerial;
    const std::int64_t end = first + std::min(frame.count, msgSerial_ - first);
    const auto nackError =
        frame.error.value_or(makeError(texts::kConnectionFailedCode, 500, texts::kMessageRefused));
    std::vector<std::pair<Completion, std::optional<ErrorInfo>>> settled;
    // Stops at a message with serial -1: it has not been sent on this connection, so no answer can
    // cover it.
    while (!pending_.empty() && pending_.front().serial >= 0 && pending_.front().serial < end) {
        auto outgoing = std::move(pending_.front());
        pending_.pop_front();
        std::optional<ErrorInfo> result;
        if (outgoing.serial < first) {
            // Skipped by the service: it will never settle it, which counts as a refusal.
            result = makeError(texts::kConnectionFailedCode, 500, texts::kMessageNotAcknowledged);
        } else if (frame.action == ProtocolMessage::Nack) {
            result = nackError;
        }
        settled.emplace_back(std::move(outgoing.completion), std::move(result));
    }
    // Completions run only after pending_ has been updated, so one that publishes again sees the
    // settled queue.
    for (const auto& [completion, result] : settled) {
        if (completion) {
            completion(result);
        }
    }
}

void WebSocketRealtimeClient::onTransportLost(const ErrorInfo& reason) {
    // Losses outside Connecting and Connected, such as a stale timer or a second close event, are
    // ignored.
    if (state_ != ConnectionState::Connecting && state_ != ConnectionState::Connected) {
        return;
    }
    const bool wasConnected = state_ == ConnectionState::Connected;
    dropTransport(false);
    // Only an attempt that failed before CONNECTED moves to the next host; a working connection
    // that drops retries from the primary. With a single custom endpoint there is no next host.
    if (!wasConnected && hostIndex_ + 1 < hosts_.size()) {
        // The primary host could not be reached: the next fallback host at once.
        ++hostIndex_;
        startAttempt();
        return;
    }
    // retryCount_ is -1 only after the suspend deadline has passed. A failed attempt then returns
    // to Suspended and waits suspendedRetryTimeout instead of the backoff.
    const bool fromSuspended = !wasConnected && retryCount_ < 0;
    if (fromSuspended) {
        setState(ConnectionState::Suspended,
                 makeError(texts::kConnectionSuspendedCode, 400, texts::kSuspended));
        retryTimer_ = after(options_.suspendedRetryTimeout, [this] { startConnect(); });
        return;
    }
    setState(ConnectionState::Disconnected, reason);
    // The suspend deadline is armed once, at the first loss, and later losses do not renew it; a
    // CONNECTED cancels it. connectionStateTtl_ is the last value the server gave, or the option.
    if (!suspendTimer_) {
        suspendTimer_ = after(connectionStateTtl_, [this] { onSuspendTimeout(); });
    }
    if (wasConnected) {
        // The first retry after losing a working connection goes at once, resuming it.
        retryCount_ = 1;
        hostIndex_ = 0;
        setState(ConnectionState::Connecting, std::nullopt);
        startAttempt();
        return;
    }
    // Backoff uses the factor (n + 2) / 3, capped at 2, times a jitter between 0.8 and 1.0.
    // Example with a 15 s disconnectedRetryTimeout: n = 2 gives 20 s times the jitter, so 16 to 20
    // s; from n = 4 on, 24 to 30 s.
    ++retryCount_;
    const double factor = std::min((retryCount_ + 2) / 3.0, 2.0);
    const double jitter = std::uniform_real_distribution<double>(0.8, 1.0)(jitter_);
    const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(
        static_cast<double>(options_.disconnectedRetryTimeout.count()) * factor * jitter));
    retryTimer_ = after(delay, [this] { startConnect(); });
}

void WebSocketRealtimeClient::onSuspendTimeout() {
    suspendTimer_.reset();
    // Outside Disconnected and Connecting (for example, already Closed or Failed) the deadline has
    // no effect.
    if (state_ != ConnectionState::Disconnected && state_ != ConnectionState::Connecting) {
        return;
    }
    // The attempt under way is abandoned, and the pending retry is replaced by the suspended retry
    // armed below.
    dropTransport(false);
    cancelTimer(retryTimer_);
    const auto reason = makeError(texts::kConnectionSuspendedCode, 400, texts::kSuspended);
    // Marks later failed attempts as attempts from suspended, which wait suspendedRetryTimeout.
    retryCount_ = -1;
    setState(ConnectionState::Suspended, reason);
    failAllMessages(reason);
    for (const auto& channel : channelList()) {
        channel->onConnectionSuspended();
    }
    retryTimer_ = after(options_.suspendedRetryTimeout, [this] { startConnect(); });
}

void WebSocketRealtimeClient::failAllMessages(const ErrorInfo& error) {
    // Sent messages fail before queued ones, each group in its own order.
    std::deque<Outgoing> failed;
    failed.swap(pending_);
    for (auto& outgoing : queued_) {
        failed.push_back(std::move(outgoing));
    }
    queued_.clear();
    for (const auto& outgoing : failed) {
        if (outgoing.completion) {
            outgoing.completion(error);
        }
    }
}

void WebSocketRealtimeClient::enterFailed(const ErrorInfo& reason) {
    // The transport, the retries and the suspend deadline all stop; with the key cleared, a later
    // connect() starts a fresh connection.
    dropTransport(false);
    for (auto* timer : {&retryTimer_, &suspendTimer_}) {
        cancelTimer(*timer);
    }
    connectionKey_.clear();
    setState(ConnectionState::Failed, reason);
    failAllMessages(reason);
    for (const auto& channel : channelList()) {
        channel->onConnectionEnded(ChannelState::Failed, reason);
    }
}

void WebSocketRealtimeClient::enterClosed(const std::optional<ErrorInfo>& reason) {
    // Repeat calls, such as a CLOSED frame followed by the socket close or the close timer, do
    // nothing after the first.
    if (state_ == ConnectionState::Closed) {
        return;
    }
    // Passes normal as true here, unlike every other path that drops the transport.
    dropTransport(true);
    for (auto* timer : {&retryTimer_, &suspendTimer_}) {
        cancelTimer(*timer);
    }
    connectionKey_.clear();
    // Messages and channels fail with the closed error, while the state change itself carries
    // reason, which every caller passes empty.
    const auto error = makeError(texts::kConnectionClosedCode, 400, texts::kClosed);
    setState(ConnectionState::Closed, reason);
    failAllMessages(error);
    for (const auto& channel : channelList()) {
        channel->onConnectionEnded(ChannelState::Detached, error);
    }
}

}  // namespace marv::realtime
