/*
 * Keeps what the client has bound and subscribed, builds bind and subscribe requests for the
 * request queue, and routes delivered channel messages to receive actions. A binding is stored
 * only after its reply succeeds; a subscription is stored when requested, confirmed by a
 * successful reply and removed on failure. After a broken stream, forgetLost() keeps only
 * renewable, confirmed entries, and renew() issues them again once a handshake succeeds; clear()
 * drops everything on disconnect.
 */
#include "pubsub/BayeuxSubscriptions.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "pubsub/BayeuxActions.h"
#include "pubsub/SignallingTexts.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"

namespace marv::pubsub {

using nlohmann::json;

void BayeuxSubscriptions::addExt(BayeuxRequestQueue::Request& request, const ExtOptions& ext) {
    if (ext.tag) {
        request.message["ext"][texts::kExtTag] = *ext.tag;
    }
    // The meta member is always a null placeholder; the caller's raw text fills it only when it is
    // a JSON document.
    if (ext.metaJson) {
        request.message["ext"][texts::kExtMeta] = nullptr;
        if (BayeuxMessage::isDocument(*ext.metaJson)) {
            request.raw["/ext/" + BayeuxMessage::pointerToken(texts::kExtMeta)] = *ext.metaJson;
        }
    }
}

void BayeuxSubscriptions::bind(std::vector<Record> records, ExtOptions ext, bool renew,
                               Client::Action onSuccess, Client::FailureAction onFailure) {
    BayeuxRequestQueue::Request request;
    json binding = json::array();
    // Every value is checked before anything is enqueued; the first one that is not a JSON
    // document fails the whole call with its key, and no request is sent.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!BayeuxMessage::isDocument(records[i].valueJson)) {
            if (onFailure) {
                auto error =
                    BayeuxMessage::failure(texts::format(texts::kRecordNotJson, {records[i].key}));
                BayeuxActions::run([&] { onFailure(error); });
            }
            return;
        }
        binding.push_back({{"key", records[i].key}, {"value", nullptr}});
        // Each value goes as raw text at its position in the binding array, e.g. the third record
        // at /binding/2/value.
        request.raw["/binding/" + std::to_string(i) + "/value"] = records[i].valueJson;
    }
    request.message = {{"channel", texts::kBindChannel}, {"binding", std::move(binding)}};
    addExt(request, ext);
    // Kept aside and added to bindings_ only on a successful reply, so a failed bind is never
    // renewed.
    auto kept = std::make_shared<Binding>(Binding{std::move(records), std::move(ext), renew});
    request.onReply = [this, kept, onSuccess, onFailure](const json& reply) {
        if (BayeuxMessage::isSuccessful(reply)) {
            bindings_.push_back(*kept);
            BayeuxActions::run(onSuccess);
        } else {
            auto error = BayeuxMessage::replyFailure(reply, texts::kBindChannel);
            rtc::Log::warn(texts::kLogTag,
                           texts::format(texts::kBindFailed, {rtc::Exception::describe(error)}));
            if (onFailure) {
                BayeuxActions::run([&] { onFailure(error); });
            }
        }
    };
    request.onFailure = [onFailure](std::exception_ptr error) {
        if (onFailure) {
            BayeuxActions::run([&] { onFailure(error); });
        }
    };
    queue_.enqueue(std::move(request));
}

void BayeuxSubscriptions::subscribe(std::vector<std::string> channels, ExtOptions ext, bool renew,
                                    Client::SubscribeSuccess onSuccess,
                                    Client::FailureAction onFailure,
                                    Client::ReceiveAction onReceive) {
    BayeuxRequestQueue::Request request;
    // channels is copied, not moved, because the stored subscription needs it too.
    request.message = {{"channel", texts::kSubscribeChannel}, {"subscription", channels}};
    addExt(request, ext);
    // Receiving starts with the request: the server may deliver on a poll before this POST's
    // reply has been read.
    const std::uint64_t id = nextSubscriptionId_++;
    subscriptions_.push_back(Subscription{id, channels, ext, std::move(onReceive), renew});
    // Removal is by id because positions in the vector shift as other subscriptions come and go.
    auto remove = [this, id] {
        std::erase_if(subscriptions_, [id](const Subscription& s) { return s.id == id; });
    };
    request.onReply = [this, id, remove, onSuccess, onFailure](const json& reply) {
        if (!BayeuxMessage::isSuccessful(reply)) {
            remove();
            auto error = BayeuxMessage::replyFailure(reply, texts::kSubscribeChannel);
            rtc::Log::warn(texts::kLogTag, texts::format(texts::kSubscribeFailed,
                                                         {rtc::Exception::describe(error)}));
            if (onFailure) {
                BayeuxActions::run([&] { onFailure(error); });
            }
            return;
        }
        for (auto& subscription : subscriptions_) {
            if (subscription.id == id) {
                // Only confirmed subscriptions survive forgetLost() and renew().
                subscription.confirmed = true;
            }
        }
        // Left empty when the reply has no subscriber object; a channel whose value is not an
        // array gets an empty list, and clients parseClient() rejects are skipped.
        std::optional<Subscribers> subscribers;
        if (const json* list = BayeuxMessage::extMember(reply, texts::kExtSubscribers);
            list && list->is_object()) {
            subscribers.emplace();
            for (const auto& [channel, clients] : list->items()) {
                auto& entry = (*subscribers)[channel];
                if (!clients.is_array()) {
                    continue;
                }
                for (const json& client : clients) {
                    if (auto info = BayeuxMessage::parseClient(client)) {
                        entry.push_back(std::move(*info));
                    }
                }
            }
        }
        if (onSuccess) {
            BayeuxActions::run([&] { onSuccess(subscribers); });
        }
    };
    request.onFailure = [remove, onFailure](std::exception_ptr error) {
        remove();
        if (onFailure) {
            BayeuxActions::run([&] { onFailure(error); });
        }
    };
    queue_.enqueue(std::move(request));
}

void BayeuxSubscriptions::deliver(const json& raw) const {
    Message message;
    message.channel = BayeuxMessage::stringMember(raw, "channel");
    if (const json* data = BayeuxMessage::member(raw, "data")) {
        message.data = *data;
    }
    if (const json* tag = BayeuxMessage::extMember(raw, texts::kExtTag); tag && tag->is_string()) {
        message.tag = tag->get<std::string>();
    }
    if (const json* publishing = BayeuxMessage::extMember(raw, texts::kExtPublishing)) {
        message.publishingClient = BayeuxMessage::parseClient(*publishing);
    }
    // Receivers are copied before any runs, so a receive action that changes subscriptions_ does
    // not disturb this loop; each matching subscription gets the message, even two on one channel.
    std::vector<Client::ReceiveAction> receivers;
    for (const auto& subscription : subscriptions_) {
        if (std::find(subscription.channels.begin(), subscription.channels.end(),
                      message.channel) != subscription.channels.end() &&
            subscription.onReceive) {
            receivers.push_back(subscription.onReceive);
        }
    }
    if (receivers.empty()) {
        rtc::Log::debug(texts::kLogTag,
                        texts::format(texts::kDroppedUnsubscribed, {message.channel}));
    }
    for (const auto& receive : receivers) {
        BayeuxActions::run([&] { receive(message); });
    }
}

std::size_t BayeuxSubscriptions::forgetLost() {
    // The count is taken before erasing, so it includes what is kept.
    const std::size_t lost = bindings_.size() + subscriptions_.size();
    std::erase_if(bindings_, [](const Binding& b) { return !b.renew; });
    // An unconfirmed subscription is dropped even when renewable.
    std::erase_if(subscriptions_, [](const Subscription& s) { return !s.renew || !s.confirmed; });
    return lost;
}

void BayeuxSubscriptions::renew() {
    // bindings_ is emptied first because bind() adds each binding back when its reply succeeds.
    std::vector<Binding> bindings = std::move(bindings_);
    bindings_.clear();
    std::vector<Subscription> subscriptions;
    // Confirmed subscriptions move out to be requested again; unconfirmed ones stay as they are.
    std::erase_if(subscriptions_, [&](Subscription& s) {
        if (!s.confirmed) {
            return false;
        }
        subscriptions.push_back(std::move(s));
        return true;
    });
    for (auto& binding : bindings) {
        bind(std::move(binding.records), std::move(binding.ext), true, {}, {});
    }
    for (auto& subscription : subscriptions) {
        // Each renewal gets a new id and entry, keeps its receive action and has no success or
        // failure action.
        subscribe(std::move(subscription.channels), std::move(subscription.ext), true, {}, {},
                  std::move(subscription.onReceive));
    }
}

void BayeuxSubscriptions::clear() {
    subscriptions_.clear();
    bindings_.clear();
}

}  // namespace marv::pubsub
