/*
 * Runs a QWebSocket on a worker thread of its own and reports what happens on it to one handler,
 * each event tagged with the attempt it belongs to. The public calls queue work onto the worker
 * through the context object, so every socket operation and every handler call happens on that
 * thread. Each open replaces the socket; events and sends for an older attempt, or after Closed
 * was reported, are dropped, and Closed is reported at most once per attempt. Destruction blocks
 * until the worker has ended the socket, then stops the thread.
 */
#include "realtime/WebSocketTransport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include "net/NetworkProxy.h"
#include "platform/HandOver.h"

namespace marv::realtime {

namespace {

// How long the transport's end waits for the peer to answer its close.
constexpr int kFinalCloseWaitMs = 500;

}  // namespace

struct WebSocketTransport::Impl {
    EventHandler handler;
    QSslConfiguration ssl;
    // Applied to each new socket as both the message and the frame size limit.
    std::size_t maxIncoming = 0;
    QThread thread;
    // Lives on the worker thread, parent of the socket; deleted there.
    QObject* context = nullptr;
    // Worker thread only.
    QWebSocket* socket = nullptr;
    std::uint64_t attempt = 0;
    // Starts true so nothing is reported before the first open; open clears it and reportClosed
    // sets it, so the error and disconnected signals of one failure give a single Closed.
    bool closedReported = true;

    // Our handlers go first, so a dropped socket reports nothing more. A normal close lets the
    // close handshake finish (bounded: the peer may never answer) before the socket goes.
    void dropSocket(bool normal = false) {
        if (socket == nullptr) {
            return;
        }
        QWebSocket* old = socket;
        socket = nullptr;
        old->disconnect(context);
        if (normal && old->state() == QAbstractSocket::ConnectedState) {
            QObject::connect(old, &QWebSocket::disconnected, old, &QObject::deleteLater);
            // The socket is deleted on the peer's answer or after 2000 ms, whichever comes first;
            // the timer's context is the socket itself, so the timer goes with an earlier
            // deletion.
            QTimer::singleShot(2000, old, &QObject::deleteLater);
            old->close(QWebSocketProtocol::CloseCodeNormal);
            return;
        }
        // Not connected, or not a normal close: the connection is cut at once.
        old->abort();
        old->deleteLater();
    }

    // The transport's end: what was sent still goes out (a CLOSE among it) and the socket closes
    // normally, waiting a little for the peer's answer so that nothing unread turns the close
    // into a reset. Aborted when it was not open, or when the peer does not answer in time.
    void endSocket() {
        if (socket == nullptr) {
            return;
        }
        QWebSocket* old = socket;
        socket = nullptr;
        old->disconnect(context);
        if (old->state() == QAbstractSocket::ConnectedState) {
            QEventLoop wait;
            QObject::connect(old, &QWebSocket::disconnected, &wait, &QEventLoop::quit);
            QTimer::singleShot(kFinalCloseWaitMs, &wait, &QEventLoop::quit);
            old->close(QWebSocketProtocol::CloseCodeNormal);
            // Waits only when the close did not finish at once, since a disconnected already
            // emitted would leave the loop with no quit and it would sit out the full wait.
            if (old->state() != QAbstractSocket::UnconnectedState) {
                wait.exec();
            }
        }
        // Whether the peer answered or the wait ran out, the socket is cut and deleted right away,
        // as the context and thread end next.
        old->abort();
        delete old;
    }

    void reportClosed(std::uint64_t forAttempt, const QString& reason) {
        // A Closed for an older attempt, or a second one for this attempt, is dropped.
        if (forAttempt != attempt || closedReported) {
            return;
        }
        closedReported = true;
        Event event;
        event.kind = Event::Kind::Closed;
        event.reason = reason.toStdString();
        handler(forAttempt, event);
    }

    void open(std::uint64_t newAttempt, const std::string& url) {
        // Any previous socket is cut without a close handshake before the attempt number moves on.
        dropSocket();
        attempt = newAttempt;
        closedReported = false;
        socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, context);
        socket->setSslConfiguration(ssl);
        socket->setMaxAllowedIncomingMessageSize(maxIncoming);
        socket->setMaxAllowedIncomingFrameSize(maxIncoming);
        // Kept so the close handlers read this socket's error and close code, not whichever socket
        // the field holds later.
        QWebSocket* current = socket;
        QObject::connect(socket, &QWebSocket::connected, context, [this, newAttempt] {
            if (newAttempt == attempt) {
                handler(newAttempt, Event{Event::Kind::Opened, {}, false, {}});
            }
        });
        QObject::connect(
            socket, &QWebSocket::binaryMessageReceived, context,
            [this, newAttempt](const QByteArray& bytes) {
                // Frames arriving after Closed was reported for this attempt are ignored.
                if (newAttempt == attempt && !closedReported) {
                    handler(newAttempt, Event{Event::Kind::Frame, bytes.toStdString(), true, {}});
                }
            });
        QObject::connect(
            socket, &QWebSocket::textMessageReceived, context,
            [this, newAttempt](const QString& text) {
                if (newAttempt == attempt && !closedReported) {
                    handler(newAttempt,
                            Event{Event::Kind::Frame, text.toUtf8().toStdString(), false, {}});
                }
            });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         context, [this, newAttempt, current](QAbstractSocket::SocketError) {
                             reportClosed(newAttempt, current->errorString());
                         });
        QObject::connect(socket, &QWebSocket::disconnected, context, [this, newAttempt, current] {
            reportClosed(newAttempt, QStringLiteral("closed (%1)").arg(current->closeCode()));
        });
        // Parsed strictly; the proxy is chosen for this URL.
        const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
        socket->setProxy(net::NetworkProxy::forUrl(target));
        socket->open(target);
    }
};

WebSocketTransport::WebSocketTransport(std::vector<std::string> extraCaCertificatesPem,
                                       std::size_t maxIncomingMessageBytes, EventHandler handler)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->maxIncoming = maxIncomingMessageBytes;
    impl_->ssl = QSslConfiguration::defaultConfiguration();
    impl_->ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QList<QSslCertificate> extra;
    // PEM text that parses to no certificate adds nothing; with none at all the default CAs stay
    // as they are.
    for (const auto& pem : extraCaCertificatesPem) {
        extra += QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
    }
    if (!extra.isEmpty()) {
        impl_->ssl.addCaCertificates(extra);
    }
    impl_->thread.setObjectName(QStringLiteral("RealtimeSocket"));
    // Moved to the worker thread before it starts, so every call queued to it runs there.
    impl_->context = new QObject();
    impl_->context->moveToThread(&impl_->thread);
    impl_->thread.start();
}

WebSocketTransport::~WebSocketTransport() {
    Impl* impl = impl_.get();
    // Blocking: what the transport thread's last task did is read here once it returns.
    QMetaObject::invokeMethod(impl->context, platform::handedOver([impl] {
                                  impl->endSocket();
                                  delete impl->context;
                                  impl->context = nullptr;
                                  platform::handOver(impl);
                              }),
                              Qt::BlockingQueuedConnection);
    // Once the blocking call returns the worker's last task is done; then the thread's event loop
    // is stopped and waited for.
    platform::takeOver(impl);
    impl->thread.quit();
    impl->thread.wait();
}

void WebSocketTransport::open(std::uint64_t attempt, std::string url) {
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(
        impl->context,
        platform::handedOver([impl, attempt, url = std::move(url)] { impl->open(attempt, url); }),
        Qt::QueuedConnection);
}

void WebSocketTransport::send(std::uint64_t attempt, std::string bytes, bool binary) {
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(
        impl->context, platform::handedOver([impl, attempt, bytes = std::move(bytes), binary] {
            // Sends for a missing socket, an older attempt or an attempt already reported closed
            // are dropped silently.
            if (impl->socket == nullptr || attempt != impl->attempt || impl->closedReported) {
                return;
            }
            if (binary) {
                impl->socket->sendBinaryMessage(QByteArray::fromStdString(bytes));
            } else {
                impl->socket->sendTextMessage(QString::fromStdString(bytes));
            }
        }),
        Qt::QueuedConnection);
}

void WebSocketTransport::close(std::uint64_t attempt, bool normal) {
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(impl->context, platform::handedOver([impl, attempt, normal] {
                                  if (impl->socket == nullptr || attempt != impl->attempt) {
                                      return;
                                  }
                                  // Reported here before dropping, since dropSocket disconnects
                                  // the socket's own signals and no other Closed would come.
                                  impl->reportClosed(attempt,
                                                     QStringLiteral("closed by the client"));
                                  impl->dropSocket(normal);
                              }),
                              Qt::QueuedConnection);
}

}  // namespace marv::realtime
