#include "net/QtHttpClient.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "net/HttpResponseParser.h"
#include "net/NetTexts.h"
#include "net/NetworkProxy.h"
#include "platform/HandOver.h"

namespace marv::net {

namespace {

// What one read takes off a socket at most; the parser holds the reply itself to its bounds.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Runs a completion and keeps any exception from unwinding into Qt's event dispatch.
void complete(const HttpClient::Completion& completion, const HttpResponse& response) {
    try {
        if (completion) {
            completion(response);
        }
    } catch (...) {
        // The completion belongs to the caller; an escaping exception would end the worker
        // thread's event loop, so it is dropped here.
    }
}

// CR or LF would end the line early and let the text write its own header lines or a second
// request; NUL cuts the line short in many servers.
bool holdsLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The method and every header go into the request head as they stand, so none may break a line.
bool isSafeHead(const HttpRequest& request) {
    if (holdsLineBreakOrNul(request.method)) {
        return false;
    }
    return std::none_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return holdsLineBreakOrNul(header.first) || holdsLineBreakOrNul(header.second);
    });
}

// QTimer takes an int of milliseconds: a longer time is held at the largest it can wait (about
// 24 days), never cast into a short or negative one.
int timerInterval(std::chrono::milliseconds time) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        time.count(), 0, std::numeric_limits<int>::max()));
}

HttpResponse failure(HttpResponse::Outcome outcome, std::string_view why) {
    HttpResponse response;
    response.outcome = outcome;
    response.errorText = std::string(why);
    return response;
}

}  // namespace

// A request in flight, with the state that a redirect carries over.
struct PendingRequest {
    HttpRequest request;
    HttpClient::Completion completion;
    QString originalHost;
    int originalPort = -1;
    int redirectsLeft = 0;
};

struct QtHttpClient::Impl {
    // One request on its own connection: connections are not reused, so no request is ever
    // sent twice and no reply can be mistaken for another's.
    struct Exchange {
        PendingRequest pending;
        QSslSocket* socket = nullptr;
        QTimer* silence = nullptr;
        QTimer* deadline = nullptr;
        std::optional<HttpResponseParser> parser;
        QUrl url;
    };

    Options options;
    QThread thread;
    // Lives on the worker thread; parent of every socket and timer. Deleted there at shutdown.
    QObject* context = nullptr;
    QSslConfiguration ssl;
    // Touched on the worker thread only.
    std::map<Exchange*, std::unique_ptr<Exchange>> inFlight;
    std::atomic<bool> stopping{false};
    // Set once the worker's event loop has been told to end (from outside or from a completion).
    std::atomic<bool> workerStopped{false};

    // Ends every request and the worker thread, from a thread other than the worker. Idempotent.
    void stopWorker();
    // On the worker: completes every request queued or in flight with a transport error.
    void endRequests();
    void start(PendingRequest pending);
    void onReadable(Exchange* exchange);
    void onClosed(Exchange* exchange);
    void finish(Exchange* exchange, HttpResponse response);
    void finishHttp(Exchange* exchange);
};

void QtHttpClient::Impl::start(PendingRequest pending) {
    const QUrl url(QString::fromStdString(pending.request.url), QUrl::StrictMode);
    const bool https = url.scheme() == QLatin1String("https");
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        (!https && url.scheme() != QLatin1String("http"))) {
        complete(pending.completion,
                 failure(HttpResponse::Outcome::TransportError, texts::kInvalidUrl));
        return;
    }
    if (!isSafeHead(pending.request)) {
        complete(pending.completion,
                 failure(HttpResponse::Outcome::TransportError, texts::kInvalidRequestHeader));
        return;
    }
    const int port = url.port(https ? 443 : 80);
    if (pending.originalHost.isNull()) {
        pending.originalHost = url.host().toLower();
        pending.originalPort = port;
    }

    auto owned = std::make_unique<Exchange>();
    Exchange* exchange = owned.get();
    exchange->pending = std::move(pending);
    exchange->url = url;
    exchange->parser.emplace(exchange->pending.request.method == "HEAD");
    exchange->socket = new QSslSocket(context);
    exchange->silence = new QTimer(context);
    exchange->deadline = new QTimer(context);
    inFlight.emplace(exchange, std::move(owned));

    // The request as it goes on the wire: the caller's headers and nothing else but Host and,
    // with a body, Content-Length.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    QByteArray wire = QByteArray::fromStdString(exchange->pending.request.method) + ' ' + target +
                      " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : exchange->pending.request.headers) {
        wire += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    }
    const auto& method = exchange->pending.request.method;
    if (!exchange->pending.request.body.empty() || method == "POST" || method == "PUT") {
        wire += "Content-Length: " +
                QByteArray::number(qulonglong(exchange->pending.request.body.size())) + "\r\n";
    }
    wire += "\r\n" + QByteArray::fromStdString(exchange->pending.request.body);

    QSslSocket* socket = exchange->socket;
    socket->setReadBufferSize(kReadBufferBytes);
    socket->setProxy(NetworkProxy::forUrl(url));
    QTimer* silence = exchange->silence;
    silence->setSingleShot(true);
    silence->setInterval(timerInterval(exchange->pending.request.timeout));
    QObject::connect(silence, &QTimer::timeout, context, [this, exchange] {
        finish(exchange, failure(HttpResponse::Outcome::TransportError, texts::kTimedOut));
    });
    // The deadline holds however steadily bytes come: a server trickling a byte now and then
    // would keep the silence time-out from ever firing. A redirect starts a new deadline, as it
    // starts a new exchange; the number of redirects is bounded.
    QTimer* deadline = exchange->deadline;
    deadline->setSingleShot(true);
    deadline->setInterval(timerInterval(exchange->pending.request.deadline));
    QObject::connect(deadline, &QTimer::timeout, context, [this, exchange] {
        finish(exchange, failure(HttpResponse::Outcome::TransportError, texts::kDeadlineExceeded));
    });
    deadline->start();
    // The time-out measures silence: any movement of bytes restarts it.
    auto activity = [silence] { silence->start(); };
    QObject::connect(socket, &QSslSocket::bytesWritten, silence, activity);
    QObject::connect(socket, &QSslSocket::encrypted, silence, activity);
    QObject::connect(socket, &QSslSocket::connected, silence, activity);
    QObject::connect(socket, &QSslSocket::readyRead, context, [this, exchange] {
        exchange->silence->start();
        onReadable(exchange);
    });
    QObject::connect(socket, &QSslSocket::disconnected, context,
                     [this, exchange] { onClosed(exchange); });
    QObject::connect(socket, &QSslSocket::errorOccurred, context,
                     [this, exchange](QAbstractSocket::SocketError error) {
                         if (error == QAbstractSocket::RemoteHostClosedError) {
                             onClosed(exchange);
                         } else {
                             finish(exchange,
                                    failure(HttpResponse::Outcome::TransportError,
                                            exchange->socket->errorString().toStdString()));
                         }
                     });
    auto send = [socket, wire] { socket->write(wire); };
    if (https) {
        socket->setSslConfiguration(ssl);
        QObject::connect(socket, &QSslSocket::encrypted, socket, send);
        silence->start();
        socket->connectToHostEncrypted(url.host(), static_cast<quint16>(port));
    } else {
        QObject::connect(socket, &QSslSocket::connected, socket, send);
        silence->start();
        socket->connectToHost(url.host(), static_cast<quint16>(port));
    }
}

void QtHttpClient::Impl::onReadable(Exchange* exchange) {
    if (!inFlight.count(exchange))
        return;
    const QByteArray bytes = exchange->socket->readAll();
    switch (exchange->parser->feed(std::string_view(bytes.constData(), bytes.size()))) {
        case HttpResponseParser::State::NeedMore:
            return;
        case HttpResponseParser::State::Done:
            finishHttp(exchange);
            return;
        case HttpResponseParser::State::NotHttp:
            finish(exchange, failure(HttpResponse::Outcome::NotHttp, texts::kNotHttp));
            return;
        case HttpResponseParser::State::TooLarge:
            finish(exchange, failure(HttpResponse::Outcome::TransportError, texts::kReplyTooLarge));
            return;
    }
}

void QtHttpClient::Impl::onClosed(Exchange* exchange) {
    if (!inFlight.count(exchange))
        return;
    // Bytes that arrived with the close are still to be read.
    onReadable(exchange);
    if (!inFlight.count(exchange))
        return;
    if (exchange->parser->finishAtEof() == HttpResponseParser::State::Done) {
        finishHttp(exchange);
        return;
    }
    // Closed before a whole reply: a failed exchange, even when part of a reply came.
    finish(exchange, failure(HttpResponse::Outcome::TransportError, texts::kClosedEarly));
}

void QtHttpClient::Impl::finishHttp(Exchange* exchange) {
    HttpResponseParser& parser = *exchange->parser;
    const int status = parser.status();
    if (isRedirect(status) && exchange->pending.redirectsLeft > 0 && !stopping) {
        const std::string locationText = parser.header("Location").value_or("");
        const QUrl location =
            QUrl::fromEncoded(QByteArray::fromStdString(locationText), QUrl::StrictMode);
        const QUrl target = exchange->url.resolved(location);
        // Only to https: a redirect that would downgrade is not followed and the 3xx reply is
        // what the caller gets.
        if (!locationText.empty() && location.isValid() && target.isValid() &&
            target.scheme() == QLatin1String("https") && !target.host().isEmpty()) {
            PendingRequest next = std::move(exchange->pending);
            --next.redirectsLeft;
            next.request.url = target.toString(QUrl::FullyEncoded).toStdString();
            const bool sameOrigin = target.host().toLower() == next.originalHost &&
                                    target.port(443) == next.originalPort;
            if (!sameOrigin) {
                // Credentials are for the host the caller named, never for one it was sent to.
                std::erase_if(next.request.headers, [](const auto& header) {
                    return equalsIgnoreCase(header.first, "Authorization");
                });
            }
            if (status == 303 ||
                ((status == 301 || status == 302) && next.request.method == "POST")) {
                next.request.method = "GET";
                next.request.body.clear();
                std::erase_if(next.request.headers, [](const auto& header) {
                    return equalsIgnoreCase(header.first, "Content-Type");
                });
            }
            // The old exchange ends without a completion: the redirected request carries it.
            exchange->pending.completion = nullptr;
            finish(exchange, HttpResponse{});
            start(std::move(next));
            return;
        }
    }
    HttpResponse response;
    response.outcome = HttpResponse::Outcome::Http;
    response.status = status;
    response.body = parser.takeBody();
    finish(exchange, std::move(response));
}

void QtHttpClient::Impl::finish(Exchange* exchange, HttpResponse response) {
    auto it = inFlight.find(exchange);
    if (it == inFlight.end())
        return;
    std::unique_ptr<Exchange> owned = std::move(it->second);
    inFlight.erase(it);
    for (QTimer* timer : {owned->silence, owned->deadline}) {
        timer->stop();
        timer->deleteLater();
    }
    owned->socket->disconnect(context);
    QObject::disconnect(owned->socket, nullptr, nullptr, nullptr);
    owned->socket->abort();
    owned->socket->deleteLater();
    complete(owned->pending.completion, response);
}

QtHttpClient::QtHttpClient() : QtHttpClient(Options{}) {}

QtHttpClient::QtHttpClient(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->ssl = QSslConfiguration::defaultConfiguration();
    // Verification stays on in every case; tests add their own authority instead.
    impl_->ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QList<QSslCertificate> extra;
    for (const auto& pem : impl_->options.extraCaCertificatesPem) {
        extra += QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
    }
    if (!extra.isEmpty()) {
        impl_->ssl.addCaCertificates(extra);
    }

    impl_->thread.setObjectName(QStringLiteral("HttpWorker"));
    impl_->context = new QObject();
    impl_->context->moveToThread(&impl_->thread);
    impl_->thread.start();
    {
        std::lock_guard lock(liveClientsMutex());
        liveClients().insert(impl_.get());
    }
    // The installed client is never destroyed, so its worker would still be running its event
    // loop while the process's exit handlers tear down Qt's globals (logging among them), which
    // corrupts the heap. Its worker ends with the application object instead.
    if (QCoreApplication::instance()) {
        qAddPostRoutine(stopLiveClients);
    }
}

void QtHttpClient::Impl::endRequests() {
    // Requests queued but not started yet see `stopping` and complete with a transport error;
    // the rest are ended here. Every completion runs once.
    QCoreApplication::sendPostedEvents(context, QEvent::MetaCall);
    while (!inFlight.empty()) {
        finish(inFlight.begin()->first,
               failure(HttpResponse::Outcome::TransportError, texts::kClientStopped));
    }
}

void QtHttpClient::Impl::stopWorker() {
    if (workerStopped.exchange(true)) {
        return;
    }
    stopping = true;
    // Blocking: what the worker's last task did is read here once it returns.
    QMetaObject::invokeMethod(context, platform::handedOver([this] {
                                  endRequests();
                                  delete context;
                                  context = nullptr;
                                  platform::handOver(this);
                              }),
                              Qt::BlockingQueuedConnection);
    platform::takeOver(this);
    thread.quit();
    thread.wait();
}

std::mutex& QtHttpClient::liveClientsMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::set<QtHttpClient::Impl*>& QtHttpClient::liveClients() {
    static auto* clients = new std::set<Impl*>;
    return *clients;
}

void QtHttpClient::stopLiveClients() {
    std::lock_guard lock(liveClientsMutex());
    for (Impl* impl : liveClients()) {
        impl->stopWorker();
    }
}

QtHttpClient::~QtHttpClient() {
    Impl* impl = impl_.get();
    if (QThread::currentThread() == &impl->thread) {
        // Destroyed from one of its own completions (its last holder let go there). The worker
        // cannot wait for itself, and the socket whose signal led here is still on the stack:
        // the context and its sockets go when the thread's event loop has ended, and a joiner
        // frees the rest once the thread has finished.
        impl->workerStopped = true;
        impl->stopping = true;
        impl->endRequests();
        impl->context->deleteLater();
        impl->context = nullptr;
        impl->thread.quit();
        std::thread([owned = std::move(impl_)]() mutable {
            owned->thread.wait();
            {
                std::lock_guard lock(liveClientsMutex());
                liveClients().erase(owned.get());
            }
            owned.reset();
        }).detach();
        return;
    }
    std::lock_guard lock(liveClientsMutex());
    liveClients().erase(impl);
    impl->stopWorker();
}

void QtHttpClient::send(HttpRequest request, Completion completion) {
    PendingRequest pending{std::move(request), std::move(completion), QString(), -1,
                           impl_->options.maxRedirects};
    if (impl_->stopping) {
        complete(pending.completion,
                 failure(HttpResponse::Outcome::TransportError, texts::kClientStopped));
        return;
    }
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(
        impl->context, platform::handedOver([impl, pending = std::move(pending)]() mutable {
            if (impl->stopping) {
                complete(pending.completion,
                         failure(HttpResponse::Outcome::TransportError, texts::kClientStopped));
                return;
            }
            impl->start(std::move(pending));
        }),
        Qt::QueuedConnection);
}

}  // namespace marv::net
