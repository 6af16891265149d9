/*
 * Sends Bayeux messages by HTTP POST and pairs each reply message with the request it answers. In
 * closed mode, requests fail at once. In holding mode, they wait. In open mode, they go out
 * stamped with id, client id and session id, one per POST unless a batch is open. Replies arrive
 * on the HTTP worker and are moved through the poster before any callback runs. Unmatched messages
 * on non-meta channels go to the deliver callback.
 */
#include "pubsub/BayeuxRequestQueue.h"

#include <utility>

#include "net/HttpClient.h"
#include "pubsub/SignallingTexts.h"
#include "rtc/Log.h"

namespace marv::pubsub {

using nlohmann::json;

BayeuxRequestQueue::BayeuxRequestQueue(std::string requestUrl,
                                       std::shared_ptr<net::HttpClient> http, WorkerPost post,
                                       std::chrono::milliseconds requestTimeout)
    : requestUrl_(std::move(requestUrl)),
      http_(std::move(http)),
      workerPost_(std::move(post)),
      requestTimeout_(requestTimeout) {}

// Opening sends nothing by itself: held requests go out only when flush runs, which endBatch calls
// on returning to depth zero.
void BayeuxRequestQueue::open(std::string clientId, std::string sessionId) {
    mode_ = Mode::Open;
    clientId_ = std::move(clientId);
    sessionId_ = std::move(sessionId);
}

void BayeuxRequestQueue::hold() {
    mode_ = Mode::Holding;
}

// The held requests are returned rather than failed, leaving the decision to the caller. The clear
// puts held_ into a known empty state, since a moved-from vector's contents are unspecified.
std::vector<BayeuxRequestQueue::Request> BayeuxRequestQueue::close() {
    mode_ = Mode::Closed;
    std::vector<Request> held = std::move(held_);
    held_.clear();
    return held;
}

void BayeuxRequestQueue::enqueue(Request request) {
    // A closed queue fails the request synchronously, before enqueue returns.
    if (mode_ == Mode::Closed) {
        if (request.onFailure) {
            request.onFailure(BayeuxMessage::failure(std::string(texts::kNotConnected)));
        }
        return;
    }
    // When open and not batching, the request is stamped and sent alone right away, so ids follow
    // send order. Otherwise, whether holding or open inside a batch, it waits in held_.
    if (mode_ == Mode::Open && batchDepth_ == 0) {
        stamp(request.message, true);
        std::vector<Request> one;
        one.push_back(std::move(request));
        send(std::move(one));
        return;
    }
    held_.push_back(std::move(request));
}

void BayeuxRequestQueue::startBatch() {
    ++batchDepth_;
}

void BayeuxRequestQueue::endBatch() {
    // Extra endBatch calls at depth zero are ignored. Reaching zero while not open sends nothing
    // and leaves the requests held.
    if (batchDepth_ > 0 && --batchDepth_ == 0 && mode_ == Mode::Open) {
        flush();
    }
}

void BayeuxRequestQueue::flush() {
    // An empty hold makes no POST.
    if (held_.empty()) {
        return;
    }
    std::vector<Request> requests = std::move(held_);
    held_.clear();
    for (auto& request : requests) {
        stamp(request.message, true);
    }
    send(std::move(requests));
}

void BayeuxRequestQueue::stamp(json& message, bool afterHandshake) {
    // Ids are decimal strings from one counter per queue ("1", "2", ...), so reply ids are
    // compared as text.
    message["id"] = std::to_string(nextId_++);
    // With afterHandshake false, only the id is set, with no client id or session id.
    if (afterHandshake) {
        message["clientId"] = clientId_;
        message["ext"][texts::kExtSessionId] = sessionId_;
    }
}

void BayeuxRequestQueue::send(std::vector<Request> requests) {
    std::string body = "[";
    for (const auto& request : requests) {
        // A body size of 1 means only '[' has been written, so the first message gets no comma.
        // The messages appear in request order.
        body += body.size() == 1 ? "" : ",";
        body += BayeuxMessage::write(request.message, request.raw);
    }
    body += ']';
    // The requests sit behind a shared_ptr, so the completion, which is copied as it hops threads,
    // carries one pointer instead of copies of every request.
    auto shared = std::make_shared<std::vector<Request>>(std::move(requests));
    // The completion runs only through the poster, which skips it once the owning client is gone.
    post(std::move(body), requestTimeout_, [this, shared](const net::HttpResponse& response) {
        onReply(std::move(*shared), response);
    });
}

void BayeuxRequestQueue::sendAlone(const json& message, std::chrono::milliseconds timeout,
                                   std::function<void(const net::HttpResponse&)> onResponse) {
    // This message is written with dump, so it gets no raw members and no stamping, and the caller
    // picks its timeout and handler.
    post("[" + BayeuxMessage::dump(message) + "]", timeout, std::move(onResponse));
}

void BayeuxRequestQueue::post(std::string body, std::chrono::milliseconds timeout,
                              std::function<void(const net::HttpResponse&)> onResponse) {
    net::HttpRequest http;
    http.method = "POST";
    http.url = requestUrl_;
    http.headers = {{"Content-Type", "application/json"}};
    http.body = std::move(body);
    http.timeout = timeout;
    // The time a request may take is a time for the whole exchange too: a server trickling bytes
    // must not hold a poll open past it.
    http.deadline = timeout;
    // The completion runs on the HTTP worker and may outlive the client: it only hops.
    http_->send(std::move(http), [post = workerPost_, onResponse = std::move(onResponse)](
                                     const net::HttpResponse& response) {
        // The response is copied into the posted task, because the reference given to this
        // callback need not outlive the call.
        post(std::chrono::milliseconds(0), [onResponse, response] { onResponse(response); });
    });
}

void BayeuxRequestQueue::onReply(std::vector<Request> requests, const net::HttpResponse& response) {
    std::string why;
    std::optional<json> messages = BayeuxMessage::replyMessages(response, why);
    // A transport failure, a bad status or an unreadable body fails every request of the POST with
    // the same reason, and no onReply runs.
    if (!messages) {
        rtc::Log::warn(texts::kLogTag, why);
        for (auto& request : requests) {
            if (request.onFailure) {
                request.onFailure(BayeuxMessage::failure(why));
            }
        }
        return;
    }
    // replies[i] holds the message matched to requests[i]. Each request takes at most one message,
    // and each message answers at most one request.
    std::vector<const json*> replies(requests.size(), nullptr);
    std::vector<const json*> deliveries;
    for (const json& message : *messages) {
        if (!message.is_object()) {
            rtc::Log::warn(texts::kLogTag, std::string(texts::kDroppedReplyElement));
            continue;
        }
        const std::string id = BayeuxMessage::stringMember(message, "id");
        const std::string channel = BayeuxMessage::stringMember(message, "channel");
        bool matched = false;
        for (std::size_t i = 0; i < requests.size() && !matched; ++i) {
            if (replies[i]) {
                continue;
            }
            // A message with an id answers the first unanswered request with that id. A message
            // without an id answers the first unanswered request on its channel, e.g.
            // {"channel":"/meta/connect"}. A message with an id never matches by channel.
            const bool sameId =
                !id.empty() && id == BayeuxMessage::stringMember(requests[i].message, "id");
            const bool sameChannel = id.empty() && channel == BayeuxMessage::stringMember(
                                                                  requests[i].message, "channel");
            if (sameId || sameChannel) {
                replies[i] = &message;
                matched = true;
            }
        }
        // Unmatched messages on a non-meta channel are server pushes. Unmatched /meta/ messages
        // and messages without a channel are dropped.
        if (!matched && !channel.empty() && !channel.starts_with("/meta/")) {
            deliveries.push_back(&message);
        }
    }
    // Callbacks run only after all matching, in request order. An unanswered request fails with a
    // text naming its channel.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (replies[i]) {
            if (requests[i].onReply) {
                requests[i].onReply(*replies[i]);
            }
        } else if (requests[i].onFailure) {
            requests[i].onFailure(BayeuxMessage::failure(texts::format(
                texts::kNoAnswer, {BayeuxMessage::stringMember(requests[i].message, "channel")})));
        }
    }
    // Deliveries run last, after every request's callback, in the order they appeared in the body.
    for (const json* message : deliveries) {
        if (deliver_) {
            deliver_(*message);
        }
    }
}

}  // namespace marv::pubsub
