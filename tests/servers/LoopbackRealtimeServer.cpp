/*
 * Runs a WebSocket realtime-protocol server on the loopback interface for integration tests, with
 * all protocol state owned by one dedicated Qt thread. Each public method hands its work to that
 * thread through Impl::run, which blocks until the task is done, so the state marked
 * server-thread-only is not touched by other threads. A new socket goes through accept (token
 * check, optional resume of an earlier connection), then onFrame dispatches attach, detach,
 * message, presence and close frames, and channel traffic is sent to the sockets attached to that
 * channel. Upgrade queries, received frames and the open-socket count sit under a mutex and
 * condition variable, so the test's thread can read them and wait on them with waitFor.
 */
#include "servers/LoopbackRealtimeServer.h"

#include <QDateTime>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/HandOver.h"
#include "realtime/FrameCodec.h"
#include "realtime/ProtocolMessage.h"

namespace marv::servers {

namespace {

using Json = nlohmann::json;
using realtime::ClientOptions;
using realtime::FrameCodec;

using enum realtime::ProtocolMessage::Action;
// Values for the action field of each presence item: Present marks items in SYNC pages, while
// Enter, Update and Leave mark items broadcast in PRESENCE frames.
enum PresenceAction : int { Present = 1, Enter = 2, Leave = 3, Update = 4 };
// Flag bits ORed into an ATTACHED frame: hasPresence when the channel has members at attach time,
// resumed when the attachment survived a connection resume.
constexpr std::int64_t hasPresence = 1;
constexpr std::int64_t resumed = 4;
// Presence, publish, subscribe and presence-subscribe modes: what is granted when an ATTACH
// asks for none.
constexpr std::int64_t allModes = 0xF0000;

// Error object shared by ERROR, NACK and DISCONNECTED frames, and by the error field of a
// CONNECTED frame after a failed resume.
Json errorJson(int code, int statusCode, const std::string& message) {
    return {{"code", code}, {"statusCode", statusCode}, {"message", message}};
}

// Wall-clock milliseconds since the epoch, used for every timestamp the server stamps.
std::int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Yields an empty string when the key is absent or its value is not a string, so callers cannot
// tell those cases from an empty value.
std::string textOf(const Json& map, const char* key) {
    const auto found = map.find(key);
    return found != map.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Any JSON number is accepted, so a floating value is converted by get<std::int64_t> rather than
// rejected.
std::optional<std::int64_t> integerOf(const Json& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end() || !found->is_number()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

}  // namespace

// Owns every piece of server state. Public methods reach it only through run, apart from the
// mutex-guarded members at the end.
struct LoopbackRealtimeServer::Impl {
    // A protocol connection that outlives its socket: after the transport drops, it stays in
    // connections until its expiry timer fires, so a later upgrade carrying its key can take it
    // over.
    struct Connection {
        std::string id;
        // Resume key, replaced on every accepted upgrade, so only the most recent key resumes.
        // forgetConnections overwrites it so that old keys fail.
        std::string key;
        // "*", a concrete identifier, or "" for none.
        std::string grantedClientId;
        // The token of the latest upgrade.
        std::string token;
        // False when the upgrade query had echo=false: the connection then gets none of its own
        // messages, neither live nor from history.
        bool echo = true;
        // Selects binary MessagePack frames instead of JSON text for everything sent to this
        // connection.
        bool msgpack = true;
        // Null while no transport is attached, that is while waiting for a resume or after a
        // close.
        QWebSocket* socket = nullptr;
        // Highest msgSerial accepted from this connection. It starts at -1 so that serial 0 counts
        // as new, and it survives resumes so that a frame resent after a lost transport is still
        // recognised.
        std::int64_t lastSerial = -1;
        // Channel names this connection is attached to; they decide who receives MESSAGE and
        // PRESENCE broadcasts.
        std::set<std::string> attached;
        // Channels whose attachment survived the last resume: their next ATTACHED says so.
        std::set<std::string> resumedChannels;
        // Both timers exist only between a socket loss and either a resume or an expiry. They are
        // children of context.
        QTimer* leaveTimer = nullptr;
        QTimer* expiryTimer = nullptr;
    };
    // Per-channel state, created on first use by channels[name].
    struct Channel {
        // memberKey ("clientId:connectionId") -> the member's last presence item.
        std::map<std::string, Json> members;
        // Bumped once for each MESSAGE or PRESENCE frame. "s" followed by its value is the
        // channelSerial that clients see and send back when they attach again after a resume.
        std::int64_t serial = 0;
        // The channel's recent MESSAGE and PRESENCE frames by serial, with the publishing
        // connection (empty for presence), for resumed attachments to catch up from.
        std::map<std::int64_t, std::pair<Json, std::string>> history;
    };
    // remember drops the lowest serial once a channel holds more than this, so a client that
    // resumes more than 1000 frames behind misses the oldest ones without being told.
    static constexpr std::size_t historyLength = 1000;

    Options options;
    // The thread the whole server runs on; start starts it and stop quits and joins it.
    QThread thread;
    // Lives on thread. Server, heartbeat, timers and accepted sockets are its children, so
    // deleting it in stop tears them all down on that thread.
    QObject* context = nullptr;
    QWebSocketServer* server = nullptr;
    // Sends a HEARTBEAT to each live socket every maxIdleInterval (at least 1 ms).
    QTimer* heartbeat = nullptr;
    // Zero on the first listen, which picks an ephemeral port. After that it holds the bound port,
    // so listening again after setRefusing reuses the same endpoint.
    std::uint16_t port = 0;

    // Server thread only.
    std::map<std::string, std::shared_ptr<Connection>> connections;
    // Only connections that have a live socket; this is what heartbeats and broadcasts iterate.
    std::map<QWebSocket*, std::shared_ptr<Connection>> bySocket;
    std::map<std::string, Channel> channels;
    std::uint64_t nextConnection = 1;
    std::uint64_t nextKey = 1;
    std::uint64_t nextSync = 1;
    // Counter for the ids of leaves the service makes on a member's behalf (see serviceLeave).
    std::uint64_t synthetic = 1;
    // When set, send drops every frame, replies and heartbeats included. sendRaw writes to sockets
    // directly and is not affected.
    bool muted = false;
    AckMode ackMode = AckMode::Normal;
    std::chrono::milliseconds ackDelay{0};

    // Shared with the test's thread.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> queries;
    std::vector<Json> frames;
    // Sockets accepted and not yet seen gone. A socket taken over by a resume is subtracted in
    // accept, because its signals are disconnected and onSocketGone never runs for it.
    std::size_t open = 0;

    // Blocking: the task runs on the server's thread while the caller waits, and the caller
    // reads what it wrote once it returns.
    void run(const std::function<void()>& task) const {
        QMetaObject::invokeMethod(context, platform::handedOver([this, &task] {
                                      task();
                                      platform::handOver(this);
                                  }),
                                  Qt::BlockingQueuedConnection);
        platform::takeOver(this);
    }

    void notify() { changed.notify_all(); }

    // Uses port, which is zero on the first call and the bound port afterwards.
    bool listen() { return server->listen(QHostAddress(QHostAddress::LocalHost), port); }

    // Must run once, before any other call: run needs context, and the port is known only after
    // the blocking task returns.
    void start() {
        context = new QObject();
        context->moveToThread(&thread);
        thread.setObjectName(QStringLiteral("RealtimeServer"));
        thread.start();
        // Written on the server thread and read here only after run has returned.
        bool listening = false;
        run([&] {
            server = new QWebSocketServer(
                QStringLiteral("loopback-realtime"),
                options.tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode,
                context);
            if (options.tls) {
                // The constructor fills in a shared certificate whenever TLS is on, so this
                // dereference has a value.
                const auto& certificate = *options.certificate;
                QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
                ssl.setLocalCertificate(QSslCertificate(
                    QByteArray::fromStdString(certificate.serverCertificatePem()), QSsl::Pem));
                ssl.setPrivateKey(QSslKey(QByteArray::fromStdString(certificate.serverKeyPem()),
                                          QSsl::Ec, QSsl::Pem));
                // No client certificate is requested or checked.
                ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
                server->setSslConfiguration(ssl);
            }
            // One newConnection signal may stand for several pending sockets; acceptPending drains
            // them all.
            QObject::connect(server, &QWebSocketServer::newConnection, context,
                             [this] { acceptPending(); });
            listening = listen();
            port = server->serverPort();
            heartbeat = new QTimer(context);
            QObject::connect(heartbeat, &QTimer::timeout, context, [this] {
                for (const auto& [socket, connection] : bySocket) {
                    send(*connection, {{"action", Heartbeat}});
                }
            });
            // A maxIdleInterval of zero or less becomes 1 ms.
            heartbeat->start(std::max<int>(1, static_cast<int>(options.maxIdleInterval.count())));
        });
        // Thrown out of start and so out of the constructor; the server object is never created.
        if (!listening) {
            throw std::runtime_error("the loopback realtime server cannot listen");
        }
    }

    // Deletes the timers first so no leave or expiry fires during teardown. It disconnects each
    // live socket from context so that aborting it does not reach onSocketGone, then deletes
    // context, which also deletes the server, the heartbeat and every socket parented to it.
    void stop() {
        run([this] {
            for (auto& [id, connection] : connections) {
                delete connection->leaveTimer;
                delete connection->expiryTimer;
                connection->leaveTimer = connection->expiryTimer = nullptr;
            }
            for (auto& [socket, connection] : bySocket) {
                socket->disconnect(context);
                socket->abort();
            }
            bySocket.clear();
            connections.clear();
            delete context;
            context = nullptr;
        });
        thread.quit();
        thread.wait();
    }

    void send(Connection& connection, const Json& frame) {
        if (muted) {
            return;
        }
        // A frame without an action counts as a heartbeat, so it is not subject to the
        // channel-traffic rules below.
        const auto action = integerOf(frame, "action").value_or(Heartbeat);
        const bool channelTraffic = action == Message || action == Presence;
        if (channelTraffic && (connection.socket == nullptr ||
                               connection.socket->state() != QAbstractSocket::ConnectedState ||
                               connection.resumedChannels.count(textOf(frame, "channel")) != 0)) {
            // The connection may yet be resumed, or has been and its client is attaching the
            // channel again (a client drops channel traffic until ATTACHED): the resumed
            // attachment catches up from the channel's history instead.
            return;
        }
        // Non-channel frames, such as acks, are dropped while no socket is attached; they are not
        // queued for a resume.
        if (connection.socket == nullptr) {
            return;
        }
        // The format was fixed by the format query item of the latest upgrade.
        const auto format =
            connection.msgpack ? ClientOptions::Format::MessagePack : ClientOptions::Format::Json;
        const auto bytes = FrameCodec::encode(frame, format);
        if (connection.msgpack) {
            connection.socket->sendBinaryMessage(QByteArray::fromStdString(bytes));
        } else {
            connection.socket->sendTextMessage(QString::fromStdString(bytes));
        }
    }

    void acceptPending() {
        // Loops because the pending queue may hold more than one socket; a null result also ends
        // the loop.
        while (server->hasPendingConnections()) {
            QWebSocket* socket = server->nextPendingConnection();
            if (socket == nullptr) {
                break;
            }
            // Reparented so that deleting context in stop frees the socket.
            socket->setParent(context);
            accept(socket);
        }
    }

    void accept(QWebSocket* socket) {
        const QUrlQuery query(socket->requestUrl());
        {
            // The query is recorded before any token check, so refused upgrades also show up in
            // upgradeQueries.
            std::lock_guard lock(mutex);
            queries.push_back(socket->requestUrl().query(QUrl::FullyEncoded).toStdString());
            ++open;
        }
        notify();
        // Signals are connected before the refusal check, so a refused socket's disconnection
        // still reaches onSocketGone and decrements open.
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, context,
                         [this, socket](const QByteArray& bytes) { onFrame(socket, bytes, true); });
        QObject::connect(
            socket, &QWebSocket::textMessageReceived, context,
            [this, socket](const QString& text) { onFrame(socket, text.toUtf8(), false); });
        QObject::connect(socket, &QWebSocket::disconnected, context,
                         [this, socket] { onSocketGone(socket); });

        // Only format=msgpack selects binary. Any other value, or no value, means JSON text.
        const bool msgpack = query.queryItemValue(QStringLiteral("format")) == "msgpack";
        // accessToken takes precedence, and access_token is consulted only when it is empty or
        // absent.
        std::string token = QUrlQuery(socket->requestUrl())
                                .queryItemValue(QStringLiteral("accessToken"), QUrl::FullyDecoded)
                                .toStdString();
        if (token.empty()) {
            token = query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded)
                        .toStdString();
        }
        // With no tokens configured, any token (an empty one too) is accepted and granted the
        // wildcard clientId "*".
        std::string granted = "*";
        std::optional<Json> refusal;
        // expiredTokens is checked first, so a token listed in both sets is refused as expired.
        if (options.expiredTokens.count(token) != 0) {
            refusal = errorJson(40142, 401, "Token expired");
        } else if (!options.tokens.empty()) {
            const auto found = options.tokens.find(token);
            if (found == options.tokens.end()) {
                refusal = errorJson(40140, 401, "Token not accepted");
            } else {
                granted = found->second;
            }
        }
        if (refusal) {
            // A throwaway Connection only carries the format and socket so that send can encode
            // the ERROR. It is never registered, so the socket's later disconnection finds nothing
            // in bySocket.
            Connection temporary;
            temporary.msgpack = msgpack;
            temporary.socket = socket;
            send(temporary, {{"action", Error}, {"error", *refusal}});
            socket->close();
            return;
        }

        std::shared_ptr<Connection> connection;
        std::optional<Json> resumeError;
        const auto resumeKey =
            query.queryItemValue(QStringLiteral("resume"), QUrl::FullyDecoded).toStdString();
        // Linear search by key across all connections, including those waiting for a resume.
        if (!resumeKey.empty()) {
            for (const auto& [id, candidate] : connections) {
                if (candidate->key == resumeKey) {
                    connection = candidate;
                    break;
                }
            }
            if (connection) {
                // Taken over, also when the old socket has not been seen closing yet.
                if (connection->socket != nullptr) {
                    // The old socket's signals are disconnected before the abort, so its
                    // disconnection never reaches onSocketGone and is not kept for resume; open is
                    // decremented here instead.
                    QWebSocket* old = connection->socket;
                    bySocket.erase(old);
                    old->disconnect(context);
                    old->abort();
                    old->deleteLater();
                    std::lock_guard lock(mutex);
                    --open;
                }
                // Cancels the pending leave and expiry, so the resumed connection keeps its
                // presence members and its record.
                delete connection->leaveTimer;
                delete connection->expiryTimer;
                connection->leaveTimer = connection->expiryTimer = nullptr;
                // Every channel attached before the drop is marked, which makes send hold back
                // live traffic on it until the client attaches again and catches up from history.
                connection->resumedChannels = connection->attached;
            } else {
                // An unknown key still connects, as a fresh connection whose CONNECTED carries
                // this error.
                resumeError = errorJson(80008, 400, "Unable to recover connection");
            }
        }
        if (!connection) {
            connection = std::make_shared<Connection>();
            connection->id = "conn" + std::to_string(nextConnection++);
            connections[connection->id] = connection;
        }
        // A new key on every upgrade: for example conn1 first gets "conn1!key1", and after a
        // resume it gets "conn1!key2".
        connection->key = connection->id + "!key" + std::to_string(nextKey++);
        connection->grantedClientId = granted;
        connection->token = token;
        connection->echo = query.queryItemValue(QStringLiteral("echo")) != "false";
        connection->msgpack = msgpack;
        connection->socket = socket;
        bySocket[socket] = connection;

        Json details = {{"connectionKey", connection->key},
                        {"connectionStateTtl", options.connectionStateTtl.count()},
                        {"maxIdleInterval", options.maxIdleInterval.count()},
                        {"maxMessageSize", 65536},
                        {"maxFrameSize", 524288},
                        {"serverId", "loopback"}};
        // granted is "*" when no tokens are configured, or else the token's mapped value; an empty
        // mapped value leaves clientId out of the details.
        if (!granted.empty()) {
            details["clientId"] = granted;
        }
        Json connected = {{"action", Connected},
                          {"connectionId", connection->id},
                          {"connectionKey", connection->key},
                          {"connectionDetails", details}};
        if (resumeError) {
            connected["error"] = *resumeError;
        }
        send(*connection, connected);
    }

    // Runs for every socket whose signals are still connected, refused ones included, so open is
    // decremented here for each of them.
    void onSocketGone(QWebSocket* socket) {
        {
            std::lock_guard lock(mutex);
            --open;
        }
        notify();
        socket->deleteLater();
        // Sockets already removed from bySocket, by a CLOSE frame, a connection-level sendError or
        // a takeover, end here without being kept for resume.
        const auto found = bySocket.find(socket);
        if (found == bySocket.end()) {
            return;
        }
        auto connection = found->second;
        bySocket.erase(found);
        connection->socket = nullptr;
        keepForResume(connection);
    }

    // Arms two single-shot timers: after presenceLeaveGrace the connection's members leave every
    // channel, and after connectionStateTtl the connection is erased so its key no longer resumes.
    // A resume before either fires deletes both. The leave slot holds the shared_ptr, so the
    // record lives at least as long as that timer.
    void keepForResume(const std::shared_ptr<Connection>& connection) {
        connection->leaveTimer = new QTimer(context);
        connection->leaveTimer->setSingleShot(true);
        QObject::connect(connection->leaveTimer, &QTimer::timeout, context,
                         [this, connection] { leaveAll(*connection); });
        connection->leaveTimer->start(static_cast<int>(options.presenceLeaveGrace.count()));
        connection->expiryTimer = new QTimer(context);
        connection->expiryTimer->setSingleShot(true);
        QObject::connect(connection->expiryTimer, &QTimer::timeout, context,
                         [this, id = connection->id] { forget(id); });
        connection->expiryTimer->start(static_cast<int>(options.connectionStateTtl.count()));
    }

    // leaveAll runs again here, which does nothing if the leave timer already removed the members.
    void forget(const std::string& id) {
        const auto found = connections.find(id);
        if (found == connections.end()) {
            return;
        }
        auto connection = found->second;
        leaveAll(*connection);
        for (QTimer* timer : {connection->leaveTimer, connection->expiryTimer}) {
            if (timer != nullptr) {
                // deleteLater rather than delete, because forget runs inside the expiry timer's
                // own timeout.
                timer->deleteLater();
            }
        }
        connection->leaveTimer = connection->expiryTimer = nullptr;
        connections.erase(found);
    }

    // A leave that the service makes on a member's behalf (close, detach, lost connection): its
    // id does not start with the connection's, so clients order it by timestamp.
    Json serviceLeave(Json member) {
        member["action"] = Leave;
        member["timestamp"] = nowMs();
        member["id"] = "synthetic" + std::to_string(synthetic++) + ":0:0";
        return member;
    }

    // Every member that this connection entered leaves, on every channel.
    void leaveAll(Connection& connection) {
        // Visits every known channel, whether or not the connection is still attached to it.
        for (auto& [name, channel] : channels) {
            leaveOn(connection, name);
        }
    }

    // To every attachment, the sender's own included (clients track their own members).
    void broadcastPresence(const std::string& name, const Json& items) {
        auto& channel = channels[name];
        // Each presence broadcast takes the next channel serial and is remembered with an empty
        // publisher, so the echo filter in a resumed catch-up never skips it.
        const Json frame = {{"action", Presence},
                            {"channel", name},
                            {"channelSerial", "s" + std::to_string(++channel.serial)},
                            {"timestamp", nowMs()},
                            {"presence", items}};
        remember(channel, frame, {});
        // Goes only to live sockets attached to the channel; send then drops it for connections
        // that are still waiting to re-attach after a resume.
        for (const auto& [socket, connection] : bySocket) {
            if (connection->attached.count(name) != 0) {
                send(*connection, frame);
            }
        }
    }

    void onFrame(QWebSocket* socket, const QByteArray& bytes, bool binary) {
        const auto found = bySocket.find(socket);
        // Frames from sockets that are no longer mapped, such as a taken-over or closed socket,
        // are ignored.
        if (found == bySocket.end()) {
            return;
        }
        auto connection = found->second;
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        auto frame = FrameCodec::decode(
            {data, static_cast<std::size_t>(bytes.size())},
            binary ? ClientOptions::Format::MessagePack : ClientOptions::Format::Json);
        // Frames that do not decode, or that decode to something other than an object, are dropped
        // without being recorded.
        if (!frame || !frame->is_object()) {
            return;
        }
        {
            std::lock_guard lock(mutex);
            Json recorded = *frame;
            // Tagged with the sender's connection id, so tests can tell which connection sent what
            // in received().
            recorded["_connection"] = connection->id;
            frames.push_back(std::move(recorded));
        }
        notify();
        const auto action = integerOf(*frame, "action").value_or(Heartbeat);
        const std::string channel = textOf(*frame, "channel");
        switch (action) {
            case Heartbeat:
                // Answered only when the client's heartbeat carries an id, which is echoed back.
                if (frame->contains("id")) {
                    send(*connection, {{"action", Heartbeat}, {"id", (*frame)["id"]}});
                }
                break;
            case Attach:
                onAttach(*connection, channel, *frame);
                break;
            case Detach:
                // Members leave first, while the connection is still attached, so it too receives
                // the leave broadcast before its DETACHED.
                leaveOn(*connection, channel);
                connection->attached.erase(channel);
                send(*connection, {{"action", Detached}, {"channel", channel}});
                break;
            case Message:
                onMessage(*connection, channel, *frame);
                break;
            case Presence:
                onPresence(*connection, channel, *frame);
                break;
            case Close: {
                // CLOSED is sent before the socket is cleared. Both map entries go before close(),
                // so the disconnection finds nothing and the connection cannot be resumed.
                leaveAll(*connection);
                send(*connection, {{"action", Closed}});
                bySocket.erase(socket);
                connections.erase(connection->id);
                connection->socket = nullptr;
                socket->close();
                break;
            }
            case Disconnect:
                // Only the socket closes; onSocketGone then keeps the connection for resume.
                socket->close();
                break;
            default:
                break;
        }
    }

    void leaveOn(Connection& connection, const std::string& name) {
        auto& channel = channels[name];
        // Keys are collected first because erasing from members while iterating would invalidate
        // the loop. Each leaving member is broadcast in its own PRESENCE frame.
        std::vector<std::string> keys;
        for (const auto& [key, item] : channel.members) {
            if (textOf(item, "connectionId") == connection.id) {
                keys.push_back(key);
            }
        }
        for (const auto& key : keys) {
            Json leave = channel.members[key];
            channel.members.erase(key);
            broadcastPresence(name, Json::array({serviceLeave(std::move(leave))}));
        }
    }

    void remember(Channel& channel, const Json& frame, const std::string& publisher) {
        // Stored under the channel's current serial, so callers must increment it first. For
        // example, the 1001st frame evicts the one with the lowest serial.
        channel.history[channel.serial] = {frame, publisher};
        if (channel.history.size() > historyLength) {
            channel.history.erase(channel.history.begin());
        }
    }

    void onAttach(Connection& connection, const std::string& name, const Json& attach) {
        auto& channel = channels[name];
        // Erased before anything is sent, so that the ATTACHED and the history frames below pass
        // send's resumed-channel filter.
        const bool wasResumed = connection.resumedChannels.erase(name) != 0;
        connection.attached.insert(name);
        // For example, a resumed attachment to a channel with members gets 0xF0000 | 1 | 4. The
        // serial reported is the current one, not a new one.
        std::int64_t flags = allModes;
        if (!channel.members.empty()) {
            flags |= hasPresence;
        }
        if (wasResumed) {
            flags |= resumed;
        }
        send(connection, {{"action", Attached},
                          {"channel", name},
                          {"channelSerial", "s" + std::to_string(channel.serial)},
                          {"flags", flags}});
        // A resumed attachment gets what the channel carried after the position its client
        // last saw, whether it was never sent or lost with the old socket.
        const std::string from = textOf(attach, "channelSerial");
        // Catch-up happens only for a resumed attachment whose channelSerial starts with "s". With
        // "s5" and history holding 3 to 9, frames 6 to 9 are sent again, and the connection's own
        // messages are skipped when echo is off.
        if (wasResumed && from.starts_with("s")) {
            const auto seen = std::strtoll(from.c_str() + 1, nullptr, 10);
            for (auto it = channel.history.upper_bound(seen); it != channel.history.end(); ++it) {
                const auto& [frame, publisher] = it->second;
                if (publisher != connection.id || connection.echo) {
                    send(connection, frame);
                }
            }
        }
        if (channel.members.empty()) {
            return;
        }
        // Pages members in key order. With syncPageSize 2 and three members, the first page has
        // two items and channelSerial "sync1:c2", and the last has one item and "sync1:", where
        // the empty cursor marks the end. A page size of 0 counts as 1.
        const std::string syncId = "sync" + std::to_string(nextSync++);
        Json page = Json::array();
        std::size_t sent = 0;
        const std::size_t total = channel.members.size();
        for (const auto& [key, item] : channel.members) {
            Json present = item;
            present["action"] = Present;
            page.push_back(std::move(present));
            ++sent;
            if (page.size() == std::max<std::size_t>(1, options.syncPageSize) || sent == total) {
                const std::string cursor = sent == total ? "" : "c" + std::to_string(sent);
                send(connection, {{"action", Sync},
                                  {"channel", name},
                                  {"channelSerial", syncId + ":" + cursor},
                                  {"presence", page}});
                page = Json::array();
            }
        }
    }

    void acknowledge(const std::shared_ptr<Connection>& connection, std::int64_t serial,
                     std::optional<Json> error) {
        // Each ack covers exactly one msgSerial; a success carries a single null serial in res.
        Json frame = {{"action", error ? Nack : Ack}, {"msgSerial", serial}, {"count", 1}};
        if (error) {
            frame["error"] = *error;
        } else {
            frame["res"] = Json::array({{{"serials", Json::array({nullptr})}}});
        }
        // Lose drops the frame entirely: no ACK or NACK ever reaches the client.
        if (ackMode == AckMode::Lose) {
            return;
        }
        if (ackMode == AckMode::Delay) {
            // A weak reference, so a connection erased before the delay elapses gets nothing. If
            // it was only detached, send decides when the timer fires.
            std::weak_ptr<Connection> weak = connection;
            QTimer::singleShot(static_cast<int>(ackDelay.count()), context, [this, weak, frame] {
                if (auto alive = weak.lock()) {
                    send(*alive, frame);
                }
            });
            return;
        }
        send(*connection, frame);
    }

    // The items of a MESSAGE or PRESENCE frame that is new and well formed; none when the frame
    // was answered already: a serial seen before (a message sent again after a lost transport)
    // is acknowledged without being passed on, a malformed frame refused.
    const Json* newItems(const std::shared_ptr<Connection>& connection, const std::string& name,
                         const Json& frame, const char* key, std::int64_t serial) {
        // A serial at or below the last one is acknowledged as a success and otherwise ignored.
        // For example, with lastSerial 4, serial 3 is acked and serial 5 goes on.
        if (serial <= connection->lastSerial) {
            acknowledge(connection, serial, std::nullopt);
            return nullptr;
        }
        // Updated before the well-formedness check, so a malformed frame's serial also counts as
        // used.
        connection->lastSerial = serial;
        const auto found = frame.find(key);
        if (name.empty() || found == frame.end() || !found->is_array()) {
            acknowledge(connection, serial, errorJson(40000, 400, "Malformed message"));
            return nullptr;
        }
        return &*found;
    }

    void onMessage(Connection& connection, const std::string& name, const Json& frame) {
        // A frame without msgSerial counts as serial 0.
        const auto serial = integerOf(frame, "msgSerial").value_or(0);
        // The connection's shared_ptr is fetched so that acknowledge can keep a weak reference to
        // it for delayed acks.
        auto self = connections.at(connection.id);
        const Json* found = newItems(self, name, frame, "messages", serial);
        if (found == nullptr) {
            return;
        }
        Json messages = Json::array();
        std::size_t index = 0;
        for (const auto& item : *found) {
            // Items that are not objects are skipped and do not consume an index.
            if (!item.is_object()) {
                continue;
            }
            // For example, the first item of msgSerial 7 from conn1 gets the id "conn1:7:0".
            Json message = {{"id", connection.id + ":" + std::to_string(serial) + ":" +
                                       std::to_string(index++)},
                            {"connectionId", connection.id},
                            {"timestamp", nowMs()}};
            for (const char* key : {"name", "data", "encoding", "extras"}) {
                if (item.contains(key)) {
                    message[key] = item[key];
                }
            }
            const std::string clientId = textOf(item, "clientId");
            if (!clientId.empty()) {
                // One item with another clientId NACKs the whole frame and nothing from it is
                // published, including earlier items.
                if (connection.grantedClientId != "*" && clientId != connection.grantedClientId) {
                    acknowledge(self, serial, errorJson(40012, 400, "Invalid clientId"));
                    return;
                }
                message["clientId"] = clientId;
            } else if (!connection.grantedClientId.empty() && connection.grantedClientId != "*") {
                message["clientId"] = connection.grantedClientId;
            }
            messages.push_back(std::move(message));
        }
        auto& channel = channels[name];
        const Json out = {{"action", Message},
                          {"channel", name},
                          {"channelSerial", "s" + std::to_string(++channel.serial)},
                          {"id", connection.id + ":" + std::to_string(serial)},
                          {"connectionId", connection.id},
                          {"timestamp", nowMs()},
                          {"messages", messages}};
        // Remembered with the publisher's id so that catch-up can honour echo=false.
        remember(channel, out, connection.id);
        for (const auto& [socket, other] : bySocket) {
            // The sender receives its own message only when echo is on.
            if (other->attached.count(name) != 0 &&
                (other.get() != &connection || connection.echo)) {
                send(*other, out);
            }
        }
        // The ACK comes after the broadcast, so the client sees its message before the ack for it.
        acknowledge(self, serial, std::nullopt);
    }

    void onPresence(Connection& connection, const std::string& name, const Json& frame) {
        const auto serial = integerOf(frame, "msgSerial").value_or(0);
        auto self = connections.at(connection.id);
        const Json* found = newItems(self, name, frame, "presence", serial);
        if (found == nullptr) {
            return;
        }
        auto& channel = channels[name];
        Json events = Json::array();
        std::size_t index = 0;
        for (const auto& item : *found) {
            if (!item.is_object()) {
                continue;
            }
            std::string clientId = textOf(item, "clientId");
            // An item without a clientId falls back to the connection's granted identity.
            if (clientId.empty()) {
                clientId = connection.grantedClientId;
            }
            // Presence needs a concrete identity: a wildcard or empty identity with no clientId in
            // the item is refused.
            if (clientId.empty() || clientId == "*") {
                acknowledge(
                    self, serial,
                    errorJson(91000, 400, "Unable to enter presence channel (no clientId)"));
                return;
            }
            if (connection.grantedClientId != "*" && clientId != connection.grantedClientId) {
                acknowledge(self, serial, errorJson(40012, 400, "Invalid clientId"));
                return;
            }
            // One member per clientId and connection, so the same clientId on two connections
            // makes two members.
            const std::string key = clientId + ":" + connection.id;
            const auto existing = channel.members.find(key);
            auto action = integerOf(item, "action").value_or(Enter);
            Json stored = {{"clientId", clientId},
                           {"connectionId", connection.id},
                           {"id", connection.id + ":" + std::to_string(serial) + ":" +
                                      std::to_string(index++)},
                           {"timestamp", nowMs()}};
            for (const char* field : {"data", "encoding"}) {
                if (item.contains(field)) {
                    stored[field] = item[field];
                }
            }
            // A leave for a member that is not present produces no event, but the frame is still
            // acknowledged.
            if (action == Leave) {
                if (existing == channel.members.end()) {
                    continue;
                }
                channel.members.erase(existing);
            } else {
                if (existing != channel.members.end()) {
                    const auto same = [&](const char* field) {
                        return existing->second.value(field, Json()) == stored.value(field, Json());
                    };
                    if (same("data") && same("encoding")) {
                        // Entering again with nothing changed is no news: broadcasting it would
                        // let two members re-entering on each other's events ping-pong for ever.
                        continue;
                    }
                    action = Update;
                } else {
                    // Any non-leave action for a new member becomes Enter, and for an existing
                    // member with changed data or encoding it becomes Update.
                    action = Enter;
                }
                channel.members[key] = stored;
            }
            stored["action"] = action;
            events.push_back(std::move(stored));
        }
        // When every item turned out to be no news, nothing is broadcast and the channel serial is
        // unchanged.
        if (!events.empty()) {
            broadcastPresence(name, events);
        }
        acknowledge(self, serial, std::nullopt);
    }
};

LoopbackRealtimeServer::LoopbackRealtimeServer() : LoopbackRealtimeServer(Options{}) {}

LoopbackRealtimeServer::LoopbackRealtimeServer(Options options) : impl_(std::make_unique<Impl>()) {
    // With TLS on and no certificate given, the process-wide shared test certificate is used.
    if (options.tls && !options.certificate) {
        options.certificate = TestCertificate::shared();
    }
    impl_->options = std::move(options);
    // Throws if the server cannot listen.
    impl_->start();
}

// Runs stop, which blocks until the server thread has been torn down and joined.
LoopbackRealtimeServer::~LoopbackRealtimeServer() {
    impl_->stop();
}

std::uint16_t LoopbackRealtimeServer::port() const {
    return impl_->port;
}

// With TLS the host is named as localhost, and without it the numeric loopback address is used.
std::string LoopbackRealtimeServer::endpoint() const {
    return impl_->options.tls ? "wss://localhost:" + std::to_string(impl_->port)
                              : "ws://127.0.0.1:" + std::to_string(impl_->port);
}

// Empty when TLS is off.
std::string LoopbackRealtimeServer::caCertificatePem() const {
    return impl_->options.tls ? impl_->options.certificate->caCertificatePem() : std::string();
}

void LoopbackRealtimeServer::dropTransports() {
    dropTransports(std::nullopt);
}

// Aborted sockets go through onSocketGone, so their connections stay resumable. The sockets are
// collected first because an abort may report the socket gone at once, which edits bySocket. With
// a token, only connections whose latest upgrade used it are dropped.
void LoopbackRealtimeServer::dropTransports(const std::optional<std::string>& token) {
    impl_->run([impl = impl_.get(), token] {
        std::vector<QWebSocket*> sockets;
        for (const auto& [socket, connection] : impl->bySocket) {
            if (!token || connection->token == *token) {
                sockets.push_back(socket);
            }
        }
        for (QWebSocket* socket : sockets) {
            socket->abort();
        }
    });
}

// Closing stops new upgrades but leaves open sockets alone. Listening again reuses the earlier
// port.
void LoopbackRealtimeServer::setRefusing(bool refusing) {
    impl_->run([impl = impl_.get(), refusing] {
        if (refusing) {
            impl->server->close();
        } else if (!impl->server->isListening()) {
            impl->listen();
        }
    });
}

// Connections stay resumable afterwards, since the close goes through onSocketGone. While muted,
// the sockets close without the DISCONNECTED frame.
void LoopbackRealtimeServer::sendDisconnected(int code, int statusCode,
                                              const std::string& message) {
    impl_->run([impl = impl_.get(), code, statusCode, message] {
        std::vector<QWebSocket*> sockets;
        for (const auto& [socket, connection] : impl->bySocket) {
            impl->send(*connection,
                       {{"action", Disconnected}, {"error", errorJson(code, statusCode, message)}});
            sockets.push_back(socket);
        }
        // Closing may report the socket gone at once, which edits the map.
        for (QWebSocket* socket : sockets) {
            socket->close();
        }
    });
}

// Without a channel the error is connection-level: each connection is erased from both maps before
// its socket closes, so it cannot be resumed. With a channel, only the attachment is removed; no
// DETACHED is sent and presence members stay.
void LoopbackRealtimeServer::sendError(int code, int statusCode, const std::string& message,
                                       const std::optional<std::string>& channel) {
    impl_->run([impl = impl_.get(), code, statusCode, message, channel] {
        Json frame = {{"action", Error}, {"error", errorJson(code, statusCode, message)}};
        if (channel) {
            frame["channel"] = *channel;
        }
        std::vector<QWebSocket*> ended;
        for (const auto& [socket, connection] : impl->bySocket) {
            impl->send(*connection, frame);
            if (!channel) {
                ended.push_back(socket);
                impl->connections.erase(connection->id);
            } else {
                connection->attached.erase(*channel);
            }
        }
        for (QWebSocket* socket : ended) {
            impl->bySocket.erase(socket);
            socket->close();
        }
    });
}

void LoopbackRealtimeServer::setMuted(bool muted) {
    impl_->run([impl = impl_.get(), muted] { impl->muted = muted; });
}

// delay matters only for AckMode::Delay, and it applies to acks made after this call.
void LoopbackRealtimeServer::setAckMode(AckMode mode, std::chrono::milliseconds delay) {
    impl_->run([impl = impl_.get(), mode, delay] {
        impl->ackMode = mode;
        impl->ackDelay = delay;
    });
}

// Writes the bytes to each live socket as they are, bypassing mute, encoding and the resume
// filters.
void LoopbackRealtimeServer::sendRaw(const std::string& bytes, bool binary) {
    impl_->run([impl = impl_.get(), bytes, binary] {
        for (const auto& [socket, connection] : impl->bySocket) {
            if (binary) {
                socket->sendBinaryMessage(QByteArray::fromStdString(bytes));
            } else {
                socket->sendTextMessage(QString::fromStdString(bytes));
            }
        }
    });
}

// Every existing connection's key becomes the same fixed string, so a resume with any key issued
// earlier fails and gets a fresh connection.
void LoopbackRealtimeServer::forgetConnections() {
    impl_->run([impl = impl_.get()] {
        for (auto& [id, connection] : impl->connections) {
            connection->key = "forgotten";
        }
    });
}

// Copies taken under the lock, so the caller can read them while the server keeps recording.
std::vector<std::string> LoopbackRealtimeServer::upgradeQueries() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->queries;
}

std::vector<nlohmann::json> LoopbackRealtimeServer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

// Frames without an action are treated as action 0.
std::vector<nlohmann::json> LoopbackRealtimeServer::received(int action) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<nlohmann::json> matching;
    for (const auto& frame : impl_->frames) {
        if (frame.value("action", 0) == action) {
            matching.push_back(frame);
        }
    }
    return matching;
}

// Includes sockets that are connected but were refused, until their disconnection is seen.
std::size_t LoopbackRealtimeServer::openSockets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

bool LoopbackRealtimeServer::waitFor(const std::function<bool()>& predicate,
                                     std::chrono::milliseconds deadline) const {
    // The predicate runs without the mutex held, so it may call the accessors above, which lock
    // it.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::unique_lock lock(impl_->mutex);
        // Wakes on each notify and also every 20 ms, so conditions that are never notified are
        // still seen. The deadline can overrun by up to one wait plus one predicate call.
        impl_->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace marv::servers
