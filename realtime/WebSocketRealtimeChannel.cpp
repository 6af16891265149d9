/*
 * Runs one channel's state machine on the client's main queue. Public calls post tasks that
 * register listeners, publish, enter presence or ask for members, and attach() moves the channel
 * to Attaching, sending ATTACH at once when the connection is up or waiting for the client's
 * onConnected otherwise. The client feeds in frames through onFrame and connection changes through
 * onConnected, onConnectionSuspended and onConnectionEnded. An attach timer moves a stuck channel
 * to Suspended, and a retry timer brings it back. Presence enters wait in pendingPresence_ until
 * ATTACHED and member requests wait in pendingGets_ until a sync ends; both fail when the channel
 * is suspended or ended.
 */
#include "realtime/WebSocketRealtimeChannel.h"

#include <algorithm>

#include "realtime/MessageEncoding.h"
#include "realtime/ProtocolMessage.h"
#include "realtime/RealtimeTexts.h"
#include "realtime/WebSocketRealtimeClient.h"
#include "rtc/Log.h"

namespace marv::realtime {

namespace {

// Builds the error handed to completions and listeners: the service's code, an HTTP-like status,
// and the text copied into an owned string.
ErrorInfo makeError(int code, int statusCode, std::string_view message) {
    return ErrorInfo{code, statusCode, std::string(message)};
}

// Copies the listeners out in ascending id, which is subscription order, so the loop that calls
// them never iterates the map itself.
template <typename Listener>
std::vector<Listener> listenersOf(const std::map<std::uint64_t, Listener>& listeners) {
    std::vector<Listener> copy;
    for (const auto& [id, listener] : listeners) {
        copy.push_back(listener);
    }
    return copy;
}

}  // namespace

// Holds the client only weakly: the client keeps its channels alive through its map, and a strong
// reference back would keep both alive for good.
WebSocketRealtimeChannel::WebSocketRealtimeChannel(std::string name,
                                                   std::weak_ptr<WebSocketRealtimeClient> client)
    : name_(std::move(name)), client_(std::move(client)) {}

// Every public operation goes through here. If the client is already gone, the task is dropped at
// once and its completion is never called. The queued lambda holds only weak references, so a
// pending task keeps neither the channel nor the client alive; it runs only if both still exist,
// which is what lets the tasks capture this.
void WebSocketRealtimeChannel::post(std::function<void(WebSocketRealtimeClient&)> task) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    std::weak_ptr<WebSocketRealtimeChannel> weak = weak_from_this();
    std::weak_ptr<WebSocketRealtimeClient> weakClient = client;
    client->post([weak, weakClient, task = std::move(task)] {
        auto self = weak.lock();
        auto client = weakClient.lock();
        if (self && client) {
            task(*client);
        }
    });
}

std::uint64_t WebSocketRealtimeChannel::subscribe(MessageListener listener) {
    // The id comes from the atomic counter on the caller's thread so it can be returned at once.
    // Registration follows on the queue, and because the queue runs in order, an unsubscribe
    // posted after this call finds the entry.
    const auto id = nextListenerId_++;
    post([this, id, listener = std::move(listener)](WebSocketRealtimeClient& client) {
        messageListeners_.emplace(id, listener);
        // Subscribing attaches the channel; messages are delivered only while it is Attached.
        attach(client);
    });
    return id;
}

// Erases on the queue; an unknown or already removed id is simply not found.
void WebSocketRealtimeChannel::unsubscribe(std::uint64_t listenerId) {
    post([this, listenerId](WebSocketRealtimeClient&) { messageListeners_.erase(listenerId); });
}

void WebSocketRealtimeChannel::publish(std::string name, nlohmann::json data,
                                       Completion completion) {
    post([this, name = std::move(name), data = std::move(data),
          completion = std::move(completion)](WebSocketRealtimeClient& client) {
        // Publishing does not attach the channel. Suspended and Failed refuse at once; in any
        // other channel state sendCounted decides by the connection state whether to send, queue
        // or fail.
        if (state_ == ChannelState::Suspended || state_ == ChannelState::Failed) {
            if (completion) {
                completion(
                    makeError(texts::kChannelInvalidStateCode, 400, texts::kChannelUnavailable));
            }
            return;
        }
        // The payload is encoded for the client's wire format, and an encoding name is added only
        // when the encoder reports one.
        auto encoded = MessageEncoding::encode(data, client.options().format);
        nlohmann::json message = {{"name", name}, {"data", std::move(encoded.data)}};
        if (encoded.encoding) {
            message["encoding"] = *encoded.encoding;
        }
        // A counted send gets a msgSerial, and its completion waits for the service's ACK or NACK.
        client.sendCounted({{"action", ProtocolMessage::Message},
                            {"channel", name_},
                            {"messages", nlohmann::json::array({std::move(message)})}},
                           completion);
    });
}

std::uint64_t WebSocketRealtimeChannel::subscribePresence(PresenceListener listener) {
    // Same id scheme as subscribe, from the same counter; a presence listener also makes the
    // channel attach.
    const auto id = nextListenerId_++;
    post([this, id, listener = std::move(listener)](WebSocketRealtimeClient& client) {
        presenceListeners_.emplace(id, listener);
        attach(client);
    });
    return id;
}

void WebSocketRealtimeChannel::unsubscribePresence(std::uint64_t listenerId) {
    post([this, listenerId](WebSocketRealtimeClient&) { presenceListeners_.erase(listenerId); });
}

void WebSocketRealtimeChannel::enterClient(std::string clientId, nlohmann::json data,
                                           Completion completion) {
    post([this, clientId = std::move(clientId), data = std::move(data),
          completion = std::move(completion)](WebSocketRealtimeClient& client) {
        auto encoded = MessageEncoding::encode(data, client.options().format);
        nlohmann::json item = {{"action", static_cast<int>(PresenceAction::Enter)},
                               {"clientId", clientId},
                               {"data", std::move(encoded.data)}};
        if (encoded.encoding) {
            item["encoding"] = *encoded.encoding;
        }
        // Remembered once the service has taken it, for entering again after a lost continuity.
        std::weak_ptr<WebSocketRealtimeChannel> weak = weak_from_this();
        // Wraps the caller's completion. On success the enter item is stored by client id, so a
        // later enter for the same id replaces it, and onAttached sends these items again after a
        // re-attach that was not resumed. The caller's completion runs either way.
        auto remember = [weak, clientId, item, completion](const std::optional<ErrorInfo>& error) {
            auto self = weak.lock();
            if (self && !error) {
                self->ownMembers_[clientId] = item;
            }
            if (completion) {
                completion(error);
            }
        };
        PendingPresence pending{std::move(item), std::move(remember)};
        // Attached sends now, while Suspended and Failed refuse. Every other state (Initialized,
        // Attaching, Detached) queues the enter and starts an attach, and onAttached then sends
        // the queue in order.
        switch (state_) {
            case ChannelState::Attached:
                sendPresence(client, std::move(pending));
                return;
            case ChannelState::Suspended:
            case ChannelState::Failed:
                if (completion) {
                    completion(makeError(texts::kChannelInvalidStateCode, 400,
                                         texts::kChannelUnavailable));
                }
                return;
            default:
                // Presence waits on the channel, not on the connection: it goes once attached.
                pendingPresence_.push_back(std::move(pending));
                attach(client);
                return;
        }
    });
}

void WebSocketRealtimeChannel::getPresence(MembersListener listener) {
    post([this, listener = std::move(listener)](WebSocketRealtimeClient& client) {
        // A suspended or failed channel's member set may be stale, so the request gets an empty
        // list and the out-of-sync error.
        if (state_ == ChannelState::Suspended || state_ == ChannelState::Failed) {
            listener({}, makeError(texts::kPresenceOutOfSyncCode, 400, texts::kPresenceOutOfSync));
            return;
        }
        // Queued first so that answerMembers, which drains the whole queue, also serves this
        // request.
        pendingGets_.push_back(listener);
        if (state_ == ChannelState::Attached && presenceSynced_) {
            answerMembers();
            return;
        }
        // Not yet synced: attach, which does nothing if the channel is already Attaching or
        // Attached, and the answer comes when endSync runs.
        attach(client);
    });
}

void WebSocketRealtimeChannel::setState(ChannelState state) {
    // Only a real change is logged. The snapshot is written every time, so state() called from
    // other threads follows state_.
    if (state_ != state) {
        rtc::Log::debug(texts::kLogTag,
                        rtc::Log::format(texts::kChannelStateChange,
                                         {name_, toString(state_), toString(state)}));
    }
    state_ = state;
    stateSnapshot_ = state;
}

void WebSocketRealtimeChannel::attach(WebSocketRealtimeClient& client) {
    // Already attaching or attached: a second ATTACH would only restart the timer.
    if (state_ == ChannelState::Attached || state_ == ChannelState::Attaching) {
        return;
    }
    // When the connection is Suspended, Closing, Closed or Failed, the channel is left as it is;
    // the client's onConnected later picks up channels that are Attaching, Attached or Suspended.
    switch (client.state()) {
        case ConnectionState::Connected:
            setState(ChannelState::Attaching);
            sendAttach(client);
            return;
        case ConnectionState::Initialized:
        case ConnectionState::Connecting:
        case ConnectionState::Disconnected:
            // Sent with the other attaches on CONNECTED.
            setState(ChannelState::Attaching);
            return;
        default:
            return;
    }
}

void WebSocketRealtimeChannel::sendAttach(WebSocketRealtimeClient& client) {
    // channelSerial_ carries the last position seen, so the service can continue the channel from
    // there.
    nlohmann::json frame = {{"action", ProtocolMessage::Attach}, {"channel", name_}};
    if (!channelSerial_.empty()) {
        frame["channelSerial"] = channelSerial_;
    }
    // sendControl drops the frame unless the connection is Connected or Closing.
    client.sendControl(frame);
    // Each ATTACH restarts the timeout. The old timer is invalidated so that it cannot fire for an
    // earlier attempt.
    if (attachTimer_) {
        attachTimer_->invalidate();
    }
    std::weak_ptr<WebSocketRealtimeChannel> weak = weak_from_this();
    // The timer holds the channel weakly; if the channel has been freed, the tick does nothing.
    attachTimer_ = client.after(client.options().realtimeRequestTimeout, [weak] {
        if (auto self = weak.lock()) {
            self->onAttachTimeout();
        }
    });
}

void WebSocketRealtimeChannel::onAttachTimeout() {
    // The timer has already fired; the reset only drops the handle.
    attachTimer_.reset();
    // An ATTACHED that arrived in time has already moved the state on, so only an attach that is
    // still pending is suspended and retried.
    if (state_ == ChannelState::Attaching) {
        enterSuspended(makeError(texts::kAttachTimeoutCode, 408, texts::kAttachTimeout));
        scheduleReattach();
    }
}

// Arms one reattach after channelRetryTimeout, replacing any earlier one.
void WebSocketRealtimeChannel::scheduleReattach() {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    if (retryTimer_) {
        retryTimer_->invalidate();
    }
    std::weak_ptr<WebSocketRealtimeChannel> weak = weak_from_this();
    retryTimer_ = client->after(client->options().channelRetryTimeout, [weak] {
        auto self = weak.lock();
        auto client = self ? self->client_.lock() : nullptr;
        // If the tick finds the channel no longer Suspended or the connection not Connected, it
        // does nothing; a Suspended channel is then reattached by onConnected when the connection
        // returns.
        if (self && client && self->state_ == ChannelState::Suspended &&
            client->state() == ConnectionState::Connected) {
            self->setState(ChannelState::Attaching);
            self->sendAttach(*client);
        }
    });
}

void WebSocketRealtimeChannel::enterSuspended(const ErrorInfo& reason) {
    setState(ChannelState::Suspended);
    // The members are kept (they may still be right after the re-attach); waiting work fails.
    failPresenceWork(reason, true);
}

void WebSocketRealtimeChannel::onConnected() {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    // Initialized, Detached and Failed channels stay as they are. A channel that was attaching,
    // attached or suspended sends a fresh ATTACH on the new connection, going through sendAttach
    // directly because attach() would skip a channel already marked Attaching or Attached.
    if (state_ == ChannelState::Attaching || state_ == ChannelState::Attached ||
        state_ == ChannelState::Suspended) {
        setState(ChannelState::Attaching);
        sendAttach(*client);
    }
}

void WebSocketRealtimeChannel::onConnectionSuspended() {
    // Only channels that were attaching or attached move to Suspended, and their waiting presence
    // work fails with the suspended error.
    if (state_ == ChannelState::Attaching || state_ == ChannelState::Attached) {
        enterSuspended(makeError(texts::kConnectionSuspendedCode, 400, texts::kSuspended));
    }
}

void WebSocketRealtimeChannel::onConnectionEnded(ChannelState next, const ErrorInfo& reason) {
    // Both timers are stopped first, so neither an attach timeout nor a reattach can fire on an
    // ended channel, even one still Initialized.
    for (auto* timer : {&attachTimer_, &retryTimer_}) {
        if (*timer) {
            (*timer)->invalidate();
            timer->reset();
        }
    }
    // A channel that never started attaching has nothing to reset and stays Initialized.
    if (state_ == ChannelState::Initialized) {
        return;
    }
    // Everything tied to the old connection is cleared: the serial, the client's own entered
    // members, the member set and the sync flag. A later attach therefore starts fresh and
    // re-enters nothing.
    setState(next);
    channelSerial_.clear();
    ownMembers_.clear();
    attachedBefore_ = false;
    presenceSynced_ = false;
    presence_.clear();
    failPresenceWork(reason, true);
}

// Both queues are swapped out before any callback runs, so a completion that enters or asks again
// lands in fresh queues instead of the ones being failed. With failGets false, member requests
// stay queued.
void WebSocketRealtimeChannel::failPresenceWork(const ErrorInfo& error, bool failGets) {
    std::deque<PendingPresence> pending;
    pending.swap(pendingPresence_);
    std::vector<MembersListener> gets;
    if (failGets) {
        gets.swap(pendingGets_);
    }
    for (const auto& item : pending) {
        if (item.completion) {
            item.completion(error);
        }
    }
    for (const auto& get : gets) {
        get({}, error);
    }
}

void WebSocketRealtimeChannel::sendPresence(WebSocketRealtimeClient& client,
                                            PendingPresence pending) {
    // The presence item goes as a counted frame, so its completion waits for the service's ACK or
    // NACK.
    client.sendCounted({{"action", ProtocolMessage::Presence},
                        {"channel", name_},
                        {"presence", nlohmann::json::array({std::move(pending.item)})}},
                       std::move(pending.completion));
}

void WebSocketRealtimeChannel::onFrame(const ProtocolMessage& frame) {
    auto client = client_.lock();
    if (!client) {
        return;
    }
    // A SYNC frame's serial is a sync cursor, not a channel position, so it never replaces
    // channelSerial_. An empty serial keeps the old one.
    if (frame.channelSerial && frame.action != ProtocolMessage::Sync &&
        !frame.channelSerial->empty()) {
        channelSerial_ = *frame.channelSerial;
    }
    switch (frame.action) {
        case ProtocolMessage::Attached:
            onAttached(*client, frame);
            break;
        case ProtocolMessage::Detached:
            // A DETACHED while attached is answered with a new ATTACH at once. During an attach it
            // counts as a refused attach: the channel is suspended with the frame's error and
            // retried after channelRetryTimeout. In any other state it is ignored.
            if (state_ == ChannelState::Attached) {
                // The service let go of the channel: take it back at once.
                setState(ChannelState::Attaching);
                sendAttach(*client);
            } else if (state_ == ChannelState::Attaching) {
                enterSuspended(frame.error.value_or(
                    makeError(texts::kAttachTimeoutCode, 400, texts::kChannelUnavailable)));
                scheduleReattach();
            }
            break;
        case ProtocolMessage::Error:
            // A channel error ends the channel the way a failed connection does: Failed,
            // continuity cleared and presence work failed.
            onConnectionEnded(ChannelState::Failed,
                              frame.error.value_or(makeError(texts::kChannelInvalidStateCode, 400,
                                                             texts::kChannelUnavailable)));
            break;
        case ProtocolMessage::Message:
            // Messages that arrive outside Attached are dropped. Each message goes to every
            // listener before the next message is handled.
            if (state_ != ChannelState::Attached) {
                break;
            }
            for (const auto& message : frame.messages) {
                for (const auto& listener : listenersOf(messageListeners_)) {
                    listener(message);
                }
            }
            break;
        case ProtocolMessage::Presence:
            if (state_ != ChannelState::Attached) {
                break;
            }
            // A LEAVE removes the member, and any other action adds or updates it. Listeners hear
            // only events that changed the set, so a repeat of a known state is silent.
            for (const auto& event : frame.presence) {
                const bool changed = event.action == PresenceAction::Leave ? presence_.remove(event)
                                                                           : presence_.put(event);
                if (changed) {
                    emitPresence(event);
                }
            }
            break;
        case ProtocolMessage::Sync: {
            if (state_ != ChannelState::Attached) {
                break;
            }
            // The map is told a sync is under way before the batch is applied, so the members not
            // seen by the end are the ones endSync reports as gone.
            presence_.startSync();
            for (const auto& event : frame.presence) {
                const bool changed = event.action == PresenceAction::Leave ? presence_.remove(event)
                                                                           : presence_.put(event);
                if (changed) {
                    emitPresence(event);
                }
            }
            // "syncId:cursor"; an empty cursor, or no serial at all, ends the sync.
            const std::string serial = frame.channelSerial.value_or("");
            // For example "s1:c5" keeps the sync going, while "s1:", "s1" and "" end it.
            const auto colon = serial.find(':');
            if (serial.empty() || colon == std::string::npos || colon + 1 == serial.size()) {
                endSync();
            }
            break;
        }
        default:
            break;
    }
}

void WebSocketRealtimeChannel::onAttached(WebSocketRealtimeClient& client,
                                          const ProtocolMessage& frame) {
    // An ATTACHED for a channel that is no longer attaching or attached (detached by a close, or
    // failed) is ignored.
    if (state_ != ChannelState::Attaching && state_ != ChannelState::Attached) {
        return;
    }
    if (attachTimer_) {
        attachTimer_->invalidate();
        attachTimer_.reset();
    }
    setState(ChannelState::Attached);
    // With the presence flag set, members follow in SYNC frames, and presenceSynced_ stays false
    // until the last one arrives; member requests wait until then.
    if (frame.flags & ProtocolMessage::HasPresence) {
        presenceSynced_ = false;
        presence_.startSync();
    } else {
        // Nobody is present: members still known have left.
        presence_.startSync();
        endSync();
    }
    // Presence enters that waited for the attach are taken over here and sent below.
    std::deque<PendingPresence> pending;
    pending.swap(pendingPresence_);
    // A re-attach that the service did not mark as resumed has lost the client's own entries. Each
    // remembered member is entered again unless an enter for the same client id is already
    // waiting, which would supersede it. These re-entries carry no completion.
    if (attachedBefore_ && (frame.flags & ProtocolMessage::Resumed) == 0) {
        for (const auto& member : ownMembers_) {
            const bool queued = std::any_of(pending.begin(), pending.end(), [&](const auto& p) {
                return p.item.value("clientId", std::string()) == member.first;
            });
            if (!queued) {
                pending.push_back({member.second, {}});
            }
        }
    }
    // Set only here, so the very first attach never re-enters anyone.
    attachedBefore_ = true;
    for (auto& item : pending) {
        sendPresence(client, std::move(item));
    }
}

void WebSocketRealtimeChannel::endSync() {
    // Members the map drops because they were not seen during the sync are emitted as leaves
    // before the requests are answered.
    for (const auto& left : presence_.endSync()) {
        emitPresence(left);
    }
    presenceSynced_ = true;
    answerMembers();
}

void WebSocketRealtimeChannel::answerMembers() {
    std::vector<MembersListener> gets;
    // Every waiting request gets the same snapshot of members, and the queue is emptied before any
    // of them is called.
    gets.swap(pendingGets_);
    const auto members = presence_.members();
    for (const auto& get : gets) {
        get(members, std::nullopt);
    }
}

void WebSocketRealtimeChannel::emitPresence(const PresenceMessage& event) {
    // Each event goes to every presence listener in subscription order.
    for (const auto& listener : listenersOf(presenceListeners_)) {
        listener(event);
    }
}

}  // namespace marv::realtime
