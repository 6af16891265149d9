#include "net/QtHttpClient.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <exception>
#include <mutex>
#include <set>

namespace marv::net {

namespace {

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool equalsIgnoreCase(const std::string& a, std::string_view b) {
    return QByteArray::fromStdString(a).compare(QByteArray(b.data(), qsizetype(b.size())),
                                                Qt::CaseInsensitive) == 0;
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

HttpResponse transportError(std::string why) {
    HttpResponse response;
    response.outcome = HttpResponse::Outcome::TransportError;
    response.errorText = std::move(why);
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
    Options options;
    QThread thread;
    // Lives on the worker thread; parent of the access manager. Deleted there at shutdown.
    QObject* context = nullptr;
    QNetworkAccessManager* manager = nullptr;
    QSslConfiguration ssl;
    // Touched on the worker thread only.
    std::set<QNetworkReply*> inFlight;
    std::atomic<bool> stopping{false};

    void start(PendingRequest pending);
    void finished(QNetworkReply* reply, PendingRequest pending);
};

void QtHttpClient::Impl::start(PendingRequest pending) {
    const QUrl url(QString::fromStdString(pending.request.url), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        complete(pending.completion, transportError("invalid URL"));
        return;
    }
    if (pending.originalHost.isNull()) {
        pending.originalHost = url.host().toLower();
        pending.originalPort = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    }

    QNetworkRequest request(url);
    for (const auto& [name, value] : pending.request.headers) {
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setSslConfiguration(ssl);
    // A silence time-out: Qt restarts it whenever bytes move.
    request.setTransferTimeout(static_cast<int>(pending.request.timeout.count()));

    const QByteArray body = QByteArray::fromStdString(pending.request.body);
    QNetworkReply* reply = nullptr;
    if (pending.request.method == "GET") {
        reply = manager->get(request);
    } else if (pending.request.method == "POST") {
        reply = manager->post(request, body);
    } else {
        reply = manager->sendCustomRequest(request, QByteArray::fromStdString(pending.request.method),
                                           body);
    }
    inFlight.insert(reply);
    QObject::connect(reply, &QNetworkReply::finished, context,
                     [this, reply, pending = std::move(pending)]() mutable {
                         finished(reply, std::move(pending));
                     });
}

void QtHttpClient::Impl::finished(QNetworkReply* reply, PendingRequest pending) {
    inFlight.erase(reply);
    reply->deleteLater();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        const auto error = reply->error();
        if (error == QNetworkReply::ProtocolFailure ||
            error == QNetworkReply::ProtocolUnknownError) {
            HttpResponse response;
            response.outcome = HttpResponse::Outcome::NotHttp;
            response.errorText = reply->errorString().toStdString();
            complete(pending.completion, response);
        } else {
            complete(pending.completion, transportError(reply->errorString().toStdString()));
        }
        return;
    }

    const int status = statusAttribute.toInt();
    if (isRedirect(status) && pending.redirectsLeft > 0 && !stopping) {
        const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"), QUrl::StrictMode);
        const QUrl target = reply->url().resolved(location);
        // Only to https: a redirect that would downgrade is not followed and the 3xx reply is
        // what the caller gets.
        if (location.isValid() && !reply->rawHeader("Location").isEmpty() && target.isValid() &&
            target.scheme() == QLatin1String("https") && !target.host().isEmpty()) {
            PendingRequest next = std::move(pending);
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
            if (status == 303 || ((status == 301 || status == 302) &&
                                  next.request.method == "POST")) {
                next.request.method = "GET";
                next.request.body.clear();
                std::erase_if(next.request.headers, [](const auto& header) {
                    return equalsIgnoreCase(header.first, "Content-Type");
                });
            }
            start(std::move(next));
            return;
        }
    }

    HttpResponse response;
    response.outcome = HttpResponse::Outcome::Http;
    response.status = status;
    response.body = reply->readAll().toStdString();
    // Qt hands over a body cut short by a closed connection as if it were whole; a reply that
    // lost part of its body is a failed exchange, not a reply.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (reply->error() == QNetworkReply::RemoteHostClosedError ||
        (length.isValid() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
         response.body.size() < length.toULongLong() &&
         !reply->rawHeader("Content-Encoding").size())) {
        complete(pending.completion, transportError("reply body cut short"));
        return;
    }
    complete(pending.completion, response);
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
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(
        impl->context, [impl] { impl->manager = new QNetworkAccessManager(impl->context); },
        Qt::QueuedConnection);
}

QtHttpClient::~QtHttpClient() {
    Impl* impl = impl_.get();
    impl->stopping = true;
    auto shutdown = [impl] {
        // Requests queued but not started yet see `stopping` and complete with a transport
        // error; abort() emits finished() at once for the rest. Every completion runs once.
        QCoreApplication::sendPostedEvents(impl->context, QEvent::MetaCall);
        const std::set<QNetworkReply*> replies = impl->inFlight;
        for (QNetworkReply* reply : replies) {
            reply->abort();
        }
        delete impl->context;
        impl->context = nullptr;
        impl->manager = nullptr;
    };
    if (QThread::currentThread() == &impl->thread) {
        shutdown();
    } else {
        QMetaObject::invokeMethod(impl->context, shutdown, Qt::BlockingQueuedConnection);
    }
    impl->thread.quit();
    impl->thread.wait();
}

void QtHttpClient::send(HttpRequest request, Completion completion) {
    PendingRequest pending{std::move(request), std::move(completion), QString(), -1,
                           impl_->options.maxRedirects};
    if (impl_->stopping) {
        complete(pending.completion, transportError("HTTP client stopped"));
        return;
    }
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(
        impl->context,
        [impl, pending = std::move(pending)]() mutable {
            if (impl->stopping) {
                complete(pending.completion, transportError("HTTP client stopped"));
                return;
            }
            impl->start(std::move(pending));
        },
        Qt::QueuedConnection);
}

}  // namespace marv::net
