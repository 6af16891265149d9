/*
 * Binds each rtc::DataChannel to one or more webrtcbin channel objects and keeps an open flag per
 * webrtcbin channel that senders on any thread can read. createOwn and bindRemote both lead into
 * bind. bind records a GstChannel entry under the channel's Binding, installs the channel's sender
 * and connects four webrtcbin signals, each with its own heap Context holding weak references. The
 * signal handlers only set flags and post work, so opened, closed and message delivery run later
 * on the queue. mutex_ guards the binding list and each Binding's mutex guards its entries; the
 * code takes them one after the other, never nested.
 */
#include "rtc/gst/DataChannelBinding.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "rtc/ConnectionTexts.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/gst/GstGlue.h"

namespace marv::rtc::gst {

namespace T = ConnectionTexts;

// One webrtcbin data channel (ours or the peer's).
struct DataChannelBinding::GstChannel {
    // Holds a reference of its own, taken in bind and dropped by the destructor.
    GObject* object = nullptr;
    // Written on webrtcbin's thread as the channel opens and closes, read by senders anywhere.
    std::atomic<bool> open = false;
    ~GstChannel() {
        if (object) {
            g_object_unref(object);
        }
    }
};

// One rtc::DataChannel and the webrtcbin channels bound to it, ours first.
struct DataChannelBinding::Binding {
    std::shared_ptr<DataChannel> channel;
    std::mutex mutex;
    // Entries are only ever appended, never removed, so a closed channel stays listed with its
    // flag false.
    std::vector<std::shared_ptr<GstChannel>> gstChannels;

    // Scans the flags under the binding's mutex so that a concurrent bind cannot grow the vector
    // during the scan; returns false for an empty list.
    bool anyOpen() {
        std::lock_guard lock(mutex);
        for (const auto& entry : gstChannels) {
            if (entry->open) {
                return true;
            }
        }
        return false;
    }
};

// channels_ is fixed here, and bindRemote only accepts peer channels whose label matches one of
// these.
DataChannelBinding::DataChannelBinding(EventQueue& queue,
                                       std::vector<std::shared_ptr<DataChannel>> channels,
                                       std::shared_ptr<ConnectionStateMachine> machine)
    : queue_(queue), channels_(std::move(channels)), machine_(std::move(machine)) {}

// Until this runs, owner_ is empty, so whileOwned drops every task that post queues.
void DataChannelBinding::attach(std::weak_ptr<PeerConnection> owner) {
    owner_ = std::move(owner);
}

void DataChannelBinding::post(std::function<void(DataChannelBinding&)> work) {
    queue_.post(whileOwned(owner_, weak_from_this(), std::move(work)));
}

// Returns a copy so that callers can walk the list and lock each Binding without holding mutex_.
std::vector<std::shared_ptr<DataChannelBinding::Binding>> DataChannelBinding::bindings() const {
    std::lock_guard lock(mutex_);
    return bindings_;
}

// Linear search by pointer identity; returns null while the channel has not been bound yet.
std::shared_ptr<DataChannelBinding::Binding> DataChannelBinding::bindingFor(
    const std::shared_ptr<DataChannel>& channel) const {
    std::lock_guard lock(mutex_);
    for (const auto& binding : bindings_) {
        if (binding->channel == channel) {
            return binding;
        }
    }
    return nullptr;
}

// Works through channels_ in construction order and passes only the ordered option. A null result
// throws, and channels created before it stay bound. bind takes its own reference, so the one the
// signal returned is released right after.
void DataChannelBinding::createOwn(GstElement* webrtc) {
    for (const auto& channel : channels_) {
        GstStructure* options =
            gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, channel->ordered(), nullptr);
        GObject* gstChannel = nullptr;
        g_signal_emit_by_name(webrtc, "create-data-channel", channel->label().c_str(), options,
                              &gstChannel);
        gst_structure_free(options);
        if (!gstChannel) {
            throw Exception(Log::format(T::kDataChannelNotCreated, {channel->label()}));
        }
        bind(channel, gstChannel);
        g_object_unref(gstChannel);
    }
}

// A null label is read as the empty string. If several channels share a label, the last one in
// channels_ wins. Once the state machine is finished, the peer's channel is only logged and its
// signals are never connected.
void DataChannelBinding::bindRemote(GObject* gstChannel) {
    gchar* label = nullptr;
    g_object_get(gstChannel, "label", &label, nullptr);
    const std::string name = label ? label : "";
    g_free(label);
    std::shared_ptr<DataChannel> match;
    for (const auto& channel : channels_) {
        if (channel->label() == name) {
            match = channel;
        }
    }
    if (match && !machine_->isFinished()) {
        bind(match, gstChannel);
    } else {
        Log::debug(T::kLogTag, Log::format(T::kIgnoringPeerDataChannel, {name}));
    }
}

void DataChannelBinding::bind(const std::shared_ptr<DataChannel>& channel, GObject* gstChannel) {
    // Our own channels are bound first, before the pipeline plays; the peer's channels of the
    // same label then join their binding.
    auto binding = bindingFor(channel);
    // The first bind for a channel creates its Binding; later binds of a same-label channel join
    // that Binding.
    if (!binding) {
        binding = std::make_shared<Binding>();
        binding->channel = channel;
        std::lock_guard lock(mutex_);
        bindings_.push_back(binding);
    }
    auto entry = std::make_shared<GstChannel>();
    entry->object = G_OBJECT(g_object_ref(gstChannel));
    {
        std::lock_guard lock(binding->mutex);
        binding->gstChannels.push_back(entry);
    }

    const std::weak_ptr<DataChannelBinding> weak = weak_from_this();
    const std::weak_ptr<DataChannel> weakChannel = channel;
    // The sender holds this object and the channel weakly, and returns false once either of them
    // is gone.
    channel->attachSender([weak, weakChannel](const DataChannelMessage& message) {
        auto self = weak.lock();
        auto target = weakChannel.lock();
        return self && target && self->send(target, message);
    });

    struct Context {
        std::weak_ptr<DataChannelBinding> binding;
        std::weak_ptr<DataChannel> channel;
        std::weak_ptr<GstChannel> entry;

        // The flag is set at once on webrtcbin's thread so that send sees it without waiting for
        // the queue. opened or closed are then posted, so they run in signal order with the
        // messages around them.
        void openChanged(bool open) const {
            const HandOverScope use(this);
            if (auto e = entry.lock()) {
                e->open = open;
            }
            if (auto self = binding.lock()) {
                self->post([target = channel, open](DataChannelBinding& b) {
                    if (auto c = target.lock()) {
                        open ? b.opened(c) : b.closed(c);
                    }
                });
            }
        }
        // The message is moved into the posted task, so it is delivered on the queue after any
        // open that was signalled before it.
        void received(DataChannelMessage message) const {
            const HandOverScope use(this);
            if (auto self = binding.lock()) {
                self->post([target = channel, message = std::move(message)](DataChannelBinding&) {
                    if (auto c = target.lock()) {
                        c->deliver(message);
                    }
                });
            }
        }
    };
    // Each signal gets its own Context, and the closure's destroy notify frees it when GLib
    // releases that handler, so no two handlers share a Context.
    auto connectSignal = [&](const char* name, GCallback callback) {
        auto* context = new Context{weak, weakChannel, entry};
        handOver(context);
        g_signal_connect_data(
            gstChannel, name, callback, context,
            +[](gpointer data, GClosure*) {
                takeOver(data);
                delete static_cast<Context*>(data);
            },
            GConnectFlags(0));
    };
    connectSignal("on-open", G_CALLBACK(+[](GObject*, gpointer data) {
                      guarded([&] { static_cast<Context*>(data)->openChanged(true); });
                  }));
    connectSignal("on-close", G_CALLBACK(+[](GObject*, gpointer data) {
                      guarded([&] { static_cast<Context*>(data)->openChanged(false); });
                  }));
    // A null string arrives as an empty text message; text being set marks the message as a string
    // when it is later handled.
    connectSignal("on-message-string", G_CALLBACK(+[](GObject*, gchar* text, gpointer data) {
                      guarded([&] {
                          DataChannelMessage message;
                          message.text = std::string(text ? text : "");
                          static_cast<Context*>(data)->received(std::move(message));
                      });
                  }));
    // Null bytes produce a message with empty binary and no text.
    connectSignal("on-message-data", G_CALLBACK(+[](GObject*, GBytes* bytes, gpointer data) {
                      guarded([&] {
                          DataChannelMessage message;
                          if (bytes) {
                              gsize size = 0;
                              const auto* p =
                                  static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
                              message.binary.assign(p, p + size);
                          }
                          static_cast<Context*>(data)->received(std::move(message));
                      });
                  }));

    // A channel that is already open gets no on-open from the handlers just connected, so its flag
    // is set here and opened is posted directly.
    GstWebRTCDataChannelState readyState;
    g_object_get(gstChannel, "ready-state", &readyState, nullptr);
    if (readyState == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        entry->open = true;
        post([weakChannel](DataChannelBinding& self) {
            if (auto c = weakChannel.lock()) {
                self.opened(c);
            }
        });
    }
}

bool DataChannelBinding::send(const std::shared_ptr<DataChannel>& channel,
                              const DataChannelMessage& message) {
    // Returns false when the channel was never bound, or when none of its entries is open.
    const auto binding = bindingFor(channel);
    if (!binding) {
        return false;
    }
    // Our own channel first; the peer's channel of the same label when ours is not open.
    std::shared_ptr<GstChannel> target;
    {
        std::lock_guard lock(binding->mutex);
        for (const auto& entry : binding->gstChannels) {
            // The first open entry in list order is used. If our own channel is closed but the
            // peer's of the same label is open, the peer's one carries the message.
            if (entry->open) {
                target = entry;
                break;
            }
        }
    }
    if (!target) {
        return false;
    }
    auto* gstChannel = reinterpret_cast<GstWebRTCDataChannel*>(target->object);
    GError* error = nullptr;
    gboolean sent = FALSE;
    // A message with text goes out as a string and anything else as binary, so a message with
    // neither set is sent as zero bytes.
    if (message.text) {
        sent = gst_webrtc_data_channel_send_string_full(gstChannel, message.text->c_str(), &error);
    } else {
        GBytes* bytes = g_bytes_new(message.binary.data(), message.binary.size());
        sent = gst_webrtc_data_channel_send_data_full(gstChannel, bytes, &error);
        g_bytes_unref(bytes);
    }
    // A send error is logged, and webrtcbin's result is still what the caller gets.
    if (error) {
        Log::warn(T::kLogTag, Log::format(T::kDataChannelSendFailed, {error->message}));
        g_error_free(error);
    }
    return sent;
}

// Once the machine is finished, a late open no longer changes the channel's state.
void DataChannelBinding::opened(const std::shared_ptr<DataChannel>& channel) {
    if (!machine_->isFinished()) {
        channel->setState(DataChannelState::Connected);
    }
}

// The DataChannel becomes Closed only when none of its entries is open and it was Connected. For
// example, if our channel closes while the peer's same-label channel stays open, the DataChannel
// stays Connected.
void DataChannelBinding::closed(const std::shared_ptr<DataChannel>& channel) {
    const auto binding = bindingFor(channel);
    const bool anyOpen = binding && binding->anyOpen();
    if (!anyOpen && channel->state() == DataChannelState::Connected) {
        channel->setState(DataChannelState::Closed);
    }
    // The peer closed every channel: it is leaving, so the connection counts as closed rather
    // than waiting for the transport to go quiet.
    if (machine_->state() != ConnectionState::Connected) {
        return;
    }
    // One open entry in any binding keeps the connection going. closedByPeer runs only when every
    // entry of every binding is closed and the machine is Connected.
    for (const auto& b : bindings()) {
        if (b->anyOpen()) {
            return;
        }
    }
    Log::debug(T::kLogTag, std::string(T::kPeerClosedDataChannels));
    machine_->closedByPeer();
}

// Only channels that have a Binding are changed; channels that were never bound keep their state.
void DataChannelBinding::setStates(DataChannelState state) {
    for (const auto& binding : bindings()) {
        binding->channel->setState(state);
    }
}

void DataChannelBinding::closeOpen() {
    // Closed outside the binding's lock: webrtcbin's thread takes that lock in its channel
    // handlers while the close waits on webrtcbin's channel lock.
    std::vector<std::shared_ptr<GstChannel>> open;
    for (const auto& binding : bindings()) {
        std::lock_guard lock(binding->mutex);
        for (const auto& entry : binding->gstChannels) {
            if (entry->open) {
                open.push_back(entry);
            }
        }
    }
    // The flags are not cleared here; the on-close handlers or markClosed do that.
    for (const auto& entry : open) {
        gst_webrtc_data_channel_close(reinterpret_cast<GstWebRTCDataChannel*>(entry->object));
    }
}

// Clears the flags without posting closed, so DataChannel states and closedByPeer are left as they
// are, and every later send returns false.
void DataChannelBinding::markClosed() {
    for (const auto& binding : bindings()) {
        std::lock_guard lock(binding->mutex);
        for (const auto& entry : binding->gstChannels) {
            entry->open = false;
        }
    }
}

}  // namespace marv::rtc::gst
