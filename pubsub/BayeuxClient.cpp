/*
 * Assembles the Bayeux client from three parts that share one request queue. The queue sends and
 * matches messages, the subscription store binds, subscribes and delivers, and the session
 * connects and disconnects. Most public operations post to the scheduler, so these parts are
 * touched only from scheduler tasks. The exceptions are the stream-failure handler calls and
 * clientId, which go straight to the session on the caller's thread. Every posted task holds only
 * a weak reference to the client and does nothing once the client is gone. Publish builds its
 * request here and hands it straight to the queue.
 */
#include "pubsub/BayeuxClient.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "net/HttpClient.h"
#include "pubsub/BayeuxActions.h"
#include "pubsub/BayeuxMessage.h"
#include "pubsub/BayeuxRequestQueue.h"
#include "pubsub/BayeuxSession.h"
#include "pubsub/BayeuxSubscriptions.h"
#include "pubsub/SignallingTexts.h"
#include "rtc/PeerConnection.h"

namespace marv::pubsub {

namespace {

// This is the timeout the queue gives each batched or single POST, and the queue also uses it as
// the deadline for the whole HTTP exchange.
constexpr std::chrono::milliseconds kRequestTimeout{30000};

}  // namespace

std::shared_ptr<BayeuxClient> BayeuxClient::create(std::string url,
                                                   std::shared_ptr<net::HttpClient> http,
                                                   std::shared_ptr<Scheduler> scheduler) {
    // Both are used for the client's whole life without further null checks, so a missing one is
    // refused here.
    if (!http || !scheduler) {
        throw std::logic_error(std::string(texts::kNeedsHttpAndScheduler));
    }
    // A URL without '?' gets "?token=" and one that already has a query gets "&token=". The token
    // is computed once, at creation, so every POST of this client carries the same value.
    const std::string requestUrl =
        url + (url.find('?') == std::string::npos ? "?" : "&") +
        "token=" + BayeuxMessage::tokenFor(std::chrono::system_clock::now()) +
        "&src=mac&AspxAutoDetectCookieSupport=1";
    // The constructor is private, hence new. assemble runs only once the shared_ptr exists,
    // because it needs weak_from_this, which is still empty inside the constructor.
    auto client = std::shared_ptr<BayeuxClient>(new BayeuxClient(std::move(scheduler)));
    client->assemble(requestUrl, std::move(http));
    return client;
}

BayeuxClient::BayeuxClient(std::shared_ptr<Scheduler> scheduler)
    : scheduler_(std::move(scheduler)), instanceId_(rtc::newTieBreaker()) {}

void BayeuxClient::assemble(std::string requestUrl, std::shared_ptr<net::HttpClient> http) {
    // The queue and session schedule work only through this poster. Delayed tasks use postAfter
    // and the rest use post. Each task is wrapped so it is dropped if the client has been
    // destroyed by the time it runs.
    BayeuxRequestQueue::WorkerPost workerPost = [weak = weak_from_this(), scheduler = scheduler_](
                                                    std::chrono::milliseconds delay,
                                                    std::function<void()> task) {
        auto guarded = [weak, task = std::move(task)] {
            if (auto self = weak.lock()) {
                task();
            }
        };
        if (delay > std::chrono::milliseconds(0)) {
            scheduler->postAfter(delay, std::move(guarded));
        } else {
            scheduler->post(std::move(guarded));
        }
    };
    // The order of construction matters: the subscriptions refer to the queue, and the session
    // refers to both, so each part is built after what it references.
    queue_ = std::make_unique<BayeuxRequestQueue>(std::move(requestUrl), std::move(http),
                                                  workerPost, kRequestTimeout);
    subscriptions_ = std::make_unique<BayeuxSubscriptions>(*queue_);
    session_ = std::make_unique<BayeuxSession>(*queue_, *subscriptions_, workerPost);
    // Server messages that answer no request go to the subscriptions. This callback is reached
    // only from reply handling, which arrives through the weak-guarded poster.
    queue_->setDeliver([this](const nlohmann::json& message) { subscriptions_->deliver(message); });
}

BayeuxClient::~BayeuxClient() = default;

// This uses the same weak guard as the poster: a task whose client is gone is skipped rather than
// run on a destroyed object.
void BayeuxClient::post(std::function<void()> task) {
    scheduler_->post([weak = weak_from_this(), task = std::move(task)] {
        if (auto self = weak.lock()) {
            task();
        }
    });
}

void BayeuxClient::connect(std::string metaJson, Action onSuccess, FailureAction onFailure) {
    post([this, metaJson = std::move(metaJson), onSuccess = std::move(onSuccess),
          onFailure = std::move(onFailure)]() mutable {
        session_->connect(std::move(metaJson), std::move(onSuccess), std::move(onFailure));
    });
}

void BayeuxClient::disconnect(Action onComplete) {
    post([this, onComplete = std::move(onComplete)]() mutable {
        session_->disconnect(std::move(onComplete));
    });
}

// The single-record form is a batch of one record with no ext options.
void BayeuxClient::bind(std::string key, std::string valueJson, Action onSuccess,
                        FailureAction onFailure) {
    std::vector<Record> records{Record{std::move(key), std::move(valueJson)}};
    bind(std::move(records), {}, std::move(onSuccess), std::move(onFailure));
}

void BayeuxClient::bind(std::vector<Record> records, ExtOptions ext, Action onSuccess,
                        FailureAction onFailure) {
    // This is read on the calling thread, before posting, because the worker task itself is not
    // inside an action. A bind made from within an action gets renew false, so it is not redone
    // after a re-handshake.
    const bool renew = !BayeuxActions::inside();
    post([=, this, records = std::move(records), ext = std::move(ext),
          onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)]() mutable {
        subscriptions_->bind(std::move(records), std::move(ext), renew, std::move(onSuccess),
                             std::move(onFailure));
    });
}

void BayeuxClient::subscribe(std::vector<std::string> channels, ExtOptions ext,
                             SubscribeSuccess onSuccess, FailureAction onFailure,
                             ReceiveAction onReceive) {
    // The same rule as bind applies: subscriptions made from inside an action are not renewed.
    const bool renew = !BayeuxActions::inside();
    post([=, this, channels = std::move(channels), ext = std::move(ext),
          onSuccess = std::move(onSuccess), onFailure = std::move(onFailure),
          onReceive = std::move(onReceive)]() mutable {
        subscriptions_->subscribe(std::move(channels), std::move(ext), renew, std::move(onSuccess),
                                  std::move(onFailure), std::move(onReceive));
    });
}

void BayeuxClient::publish(std::string channel, std::string dataJson, std::string tag,
                           Action onSuccess, FailureAction onFailure) {
    post([this, channel = std::move(channel), dataJson = std::move(dataJson), tag = std::move(tag),
          onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)]() mutable {
        // The data is spliced into the message text byte for byte, so it must be exactly one JSON
        // document. Otherwise the failure action runs and no request is made.
        if (!BayeuxMessage::isDocument(dataJson)) {
            if (onFailure) {
                auto error =
                    BayeuxMessage::failure(texts::format(texts::kPublishedDataNotJson, {channel}));
                BayeuxActions::run([&] { onFailure(error); });
            }
            return;
        }
        BayeuxRequestQueue::Request request;
        // The null "data" only reserves the member's place. The raw entry for "/data" replaces it
        // with the caller's text when the message is written.
        request.message = {{"channel", channel}, {"data", nullptr}};
        request.raw["/data"] = std::move(dataJson);
        request.message["ext"][texts::kExtTag] = tag;
        // A reply without "successful": true fails with the server's error text and code. If the
        // server gives no error text, the failure text is "<channel> was not successful.".
        request.onReply = [onSuccess, onFailure, channel](const nlohmann::json& reply) {
            if (BayeuxMessage::isSuccessful(reply)) {
                BayeuxActions::run(onSuccess);
            } else if (onFailure) {
                auto error = BayeuxMessage::replyFailure(reply, channel);
                BayeuxActions::run([&] { onFailure(error); });
            }
        };
        request.onFailure = [onFailure](std::exception_ptr error) {
            if (onFailure) {
                BayeuxActions::run([&] { onFailure(error); });
            }
        };
        // The queue stamps the id, clientId and session id when it sends. While closed, it fails
        // the request at once; while holding or batching, it keeps the request.
        queue_->enqueue(std::move(request));
    });
}

void BayeuxClient::startBatch() {
    // Batch depth is counted in the queue, so nested start/end pairs send only at the outermost
    // end.
    post([this] { queue_->startBatch(); });
}

void BayeuxClient::endBatch() {
    post([this] { queue_->endBatch(); });
}

std::uint64_t BayeuxClient::addStreamFailureHandler(Action handler) {
    return session_->addStreamFailureHandler(std::move(handler));
}

void BayeuxClient::removeStreamFailureHandler(std::uint64_t id) {
    session_->removeStreamFailureHandler(id);
}

std::string BayeuxClient::clientId() const {
    return session_->clientId();
}

}  // namespace marv::pubsub
