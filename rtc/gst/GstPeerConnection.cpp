#include "rtc/gst/GstPeerConnection.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <nice/interfaces.h>

#include <algorithm>

#include "rtc/AudioStream.h"
#include "rtc/ConnectionTexts.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/VideoStream.h"
#include "rtc/gst/GstGlue.h"
#include "rtc/gst/IceSetup.h"
#include "rtc/gst/ReceivedStream.h"
#include "rtc/gst/SdpOrigin.h"
#include "rtc/gst/SdpVideoCodecs.h"
#include "rtc/gst/SerialExecutor.h"
#include "rtc/gst/VideoSender.h"

namespace marv::rtc::gst {

namespace T = ConnectionTexts;

namespace {

using Weak = std::weak_ptr<GstPeerConnection>;

constexpr auto kConnectTimeout = std::chrono::milliseconds(30000);
constexpr std::int64_t kDeadStreamMs = 15000;
constexpr auto kDeadStreamCheck = std::chrono::milliseconds(500);
constexpr auto kCloseGrace = std::chrono::milliseconds(200);
// What we can receive on an audio m-line. Opus must state two channels as a string, or Chromium
// rejects the m-line without a word.
constexpr const char* kAudioReceiveCaps =
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
    "encoding-params=(string)2;"
    "application/x-rtp,media=audio,encoding-name=G722,payload=9,clock-rate=8000;"
    "application/x-rtp,media=audio,encoding-name=PCMU,payload=0,clock-rate=8000;"
    "application/x-rtp,media=audio,encoding-name=PCMA,payload=8,clock-rate=8000";

void deleteWeak(gpointer data, GClosure*) {
    delete static_cast<Weak*>(data);
}

// Forwards work to the event thread with the connection held weakly until it runs.
template <typename F>
void forward(const Weak& weak, F&& work) {
    SerialExecutor::shared().post([weak, work = std::forward<F>(work)]() mutable {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

std::exception_ptr makeError(std::string_view message, int code = 0) {
    return std::make_exception_ptr(Exception(std::string(message), code));
}

// Reads a GError from a promise reply, if webrtcbin put one there.
std::optional<std::string> replyError(const GstStructure* reply) {
    if (!reply) {
        return std::string(T::kConnectionClosed);
    }
    if (gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        std::string text = error && error->message ? error->message : "unknown error";
        if (error) {
            g_error_free(error);
        }
        return text;
    }
    return std::nullopt;
}

}  // namespace

// One data channel of webrtcbin (ours or the peer's) bound to one rtc::DataChannel.
struct GstPeerConnection::GstChannel {
    GObject* object = nullptr;
    // Written on webrtcbin's thread as the channel opens and closes, read by senders anywhere.
    std::atomic<bool> open = false;
    ~GstChannel() {
        if (object) {
            g_object_unref(object);
        }
    }
};

struct GstPeerConnection::ChannelBinding {
    std::shared_ptr<DataChannel> channel;
    std::mutex mutex;
    std::vector<std::shared_ptr<GstChannel>> gstChannels;
};

std::shared_ptr<GstPeerConnection> GstPeerConnection::create(
    std::vector<std::shared_ptr<Stream>> streams, Options options) {
    std::shared_ptr<GstPeerConnection> connection(
        new GstPeerConnection(std::move(streams), options));
    connection->build();
    return connection;
}

GstPeerConnection::GstPeerConnection(std::vector<std::shared_ptr<Stream>> streams, Options options)
    : streams_(std::move(streams)),
      options_(options),
      tieBreaker_(newTieBreaker()),
      lastReceiveMs_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

GstPeerConnection::~GstPeerConnection() {
    SerialExecutor::shared().cancel(connectTimer_);
    SerialExecutor::shared().cancel(deadStreamTimer_);
    teardown();
    if (videoTransceiver_) {
        gst_object_unref(videoTransceiver_);
    }
    if (webrtc_) {
        gst_object_unref(webrtc_);
    }
}

std::vector<std::shared_ptr<GstPeerConnection::ChannelBinding>> GstPeerConnection::bindings()
    const {
    std::lock_guard lock(mutex_);
    return channelBindings_;
}

std::shared_ptr<GstPeerConnection::ChannelBinding> GstPeerConnection::bindingFor(
    const std::shared_ptr<DataChannel>& channel) const {
    std::lock_guard lock(mutex_);
    for (const auto& binding : channelBindings_) {
        if (binding->channel == channel) {
            return binding;
        }
    }
    return nullptr;
}

void GstPeerConnection::build() {
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline_ || !webrtc_) {
        throw Exception("webrtcbin is not available.");
    }
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    // Our own reference: operations racing a teardown then talk to a stopped element, never to
    // freed memory.
    gst_object_ref(webrtc_);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    configureIceAgent(webrtc_, options_.loopbackOnly);

    const Weak weak = std::static_pointer_cast<GstPeerConnection>(shared_from_this());

    g_signal_connect_data(
        webrtc_, "on-ice-candidate",
        G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
            guarded([&] {
                std::string text = candidate ? candidate : "";
                forward(*static_cast<Weak*>(data), [mline, text](GstPeerConnection& self) {
                    self.onLocalCandidate(static_cast<int>(mline), text);
                });
            });
        }),
        new Weak(weak), deleteWeak, GConnectFlags(0));
    // webrtcbin's two state properties, read on its thread and handed over as integers.
    auto connectStateNotify = [&](const char* signal, const char* property,
                                  void (GstPeerConnection::*handler)(int)) {
        struct Context {
            Weak connection;
            std::string property;
            void (GstPeerConnection::*handler)(int);
        };
        g_signal_connect_data(
            webrtc_, signal, G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer data) {
                guarded([&] {
                    auto* context = static_cast<Context*>(data);
                    gint value = 0;
                    g_object_get(element, context->property.c_str(), &value, nullptr);
                    forward(context->connection,
                            [value, handler = context->handler](GstPeerConnection& self) {
                                (self.*handler)(value);
                            });
                });
            }),
            new Context{weak, property, handler},
            +[](gpointer data, GClosure*) { delete static_cast<Context*>(data); },
            GConnectFlags(0));
    };
    connectStateNotify("notify::connection-state", "connection-state",
                       &GstPeerConnection::onTransportState);
    connectStateNotify("notify::ice-connection-state", "ice-connection-state",
                       &GstPeerConnection::onIceState);
    g_signal_connect_data(webrtc_, "on-data-channel",
                          G_CALLBACK(+[](GstElement*, GObject* channel, gpointer data) {
                              guarded([&] {
                                  // Bound here, on webrtcbin's thread, because the peer may already
                                  // be sending: a message that arrives before the handlers are
                                  // connected would be lost. Binding only connects signals and
                                  // takes short locks.
                                  auto self = static_cast<Weak*>(data)->lock();
                                  if (!self) {
                                      return;
                                  }
                                  self->onRemoteDataChannel(reinterpret_cast<GstElement*>(channel));
                                  // The last reference must not be dropped on this thread (the
                                  // destructor stops the pipeline, which would wait for this very
                                  // thread).
                                  SerialExecutor::shared().post([self = std::move(self)] {});
                              });
                          }),
                          new Weak(weak), deleteWeak, GConnectFlags(0));

    // Every packet that libnice hands to the pipeline counts as the transport receiving; the
    // sources appear only once a description creates the transports.
    auto* last = new std::shared_ptr<std::atomic<std::int64_t>>(lastReceiveMs_);
    g_signal_connect_data(
        pipeline_, "deep-element-added",
        G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer data) {
            guarded([&] {
                GstElementFactory* factory = gst_element_get_factory(element);
                if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") != 0) {
                    return;
                }
                GstPad* pad = gst_element_get_static_pad(element, "src");
                if (!pad) {
                    return;
                }
                auto* stamp = new std::shared_ptr<std::atomic<std::int64_t>>(
                    *static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(data));
                gst_pad_add_probe(
                    pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                 GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    +[](GstPad*, GstPadProbeInfo*, gpointer user) -> GstPadProbeReturn {
                        (*static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(user))
                            ->store(nowMs(), std::memory_order_relaxed);
                        return GST_PAD_PROBE_OK;
                    },
                    stamp,
                    +[](gpointer user) {
                        delete static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(user);
                    });
                gst_object_unref(pad);
            });
        }),
        last,
        +[](gpointer data, GClosure*) {
            delete static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(data);
        },
        GConnectFlags(0));

    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            guarded([&] {
                if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) {
                    return;
                }
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                std::string text = error && error->message ? error->message : "";
                if (error) {
                    g_error_free(error);
                }
                const char* source = GST_MESSAGE_SRC_NAME(message);
                const bool sctp = source && g_str_has_prefix(source, "sctp");
                forward(*static_cast<Weak*>(data),
                        [sctp, text](GstPeerConnection& self) { self.onBusError(sctp, text); });
            });
            // A dropped message is ours to release. Every message holds its source element, so
            // one kept here keeps webrtcbin, its ICE thread and the whole pipeline alive.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        new Weak(weak), +[](gpointer data) { delete static_cast<Weak*>(data); });
    gst_object_unref(bus);

    g_signal_connect_data(webrtc_, "pad-added",
                          G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                              guarded([&] {
                                  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
                                      return;
                                  }
                                  auto self = static_cast<Weak*>(data)->lock();
                                  if (!self) {
                                      return;
                                  }
                                  self->linkReceivedPad(pad);
                                  SerialExecutor::shared().post([self = std::move(self)] {});
                              });
                          }),
                          new Weak(weak), deleteWeak, GConnectFlags(0));

    // Transceivers in the order of the streams, then the data channels, all before the pipeline
    // plays: the first offer must carry every m-line, and data channels can only be made here.
    addMediaTransceivers();
    gst_element_set_state(pipeline_, GST_STATE_READY);
    createOwnDataChannels();
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        throw Exception("The media transport could not start.");
    }
}

void GstPeerConnection::addMediaTransceivers() {
    for (const auto& stream : streams_) {
        if (stream->kind() == Stream::Kind::Audio) {
            const auto& audio = static_cast<AudioStream&>(*stream);
            if (!remoteAudio_) {
                remoteAudio_ = audio.remoteMedia();
            }
            // The stack sends no audio: the screen media has none, and peers expect none.
            addReceiveOnly(true);
        } else if (stream->kind() == Stream::Kind::Video) {
            const auto& video = static_cast<VideoStream&>(*stream);
            if (!remoteVideo_) {
                remoteVideo_ = video.remoteMedia();
            }
            const auto& local = video.localMedia();
            if (local && !local->videoDisabled() && !sendableCodecs(*local).empty()) {
                addVideoSender(local);
            } else {
                addReceiveOnly(false);
            }
        }
    }
}

void GstPeerConnection::addReceiveOnly(bool audio) {
    std::string capsText = kAudioReceiveCaps;
    if (!audio) {
        capsText = videoOfferCaps(receivableCodecs());
    }
    GstCaps* caps = gst_caps_from_string(capsText.c_str());
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          caps, &transceiver);
    gst_caps_unref(caps);
    if (!transceiver) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (!audio && !videoTransceiver_) {
        videoTransceiver_ = transceiver;
    } else {
        gst_object_unref(transceiver);
    }
}

std::vector<VideoCodec> GstPeerConnection::receivableCodecs() const {
    std::vector<VideoCodec> codecs;
    if (remoteVideo_) {
        for (auto codec : remoteVideo_->videoDecoderCodecs()) {
            if (codec == VideoCodec::VP8 || codec == VideoCodec::H264) {
                codecs.push_back(codec);
            }
        }
    }
    if (codecs.empty()) {
        codecs.push_back(VideoCodec::VP8);
    }
    return codecs;
}

std::vector<VideoCodec> GstPeerConnection::sendableCodecs(const LocalMedia& local) {
    std::vector<VideoCodec> codecs;
    for (auto codec : local.videoEncoderCodecs()) {
        if (codec == VideoCodec::VP8 || codec == VideoCodec::H264) {
            codecs.push_back(codec);
        }
    }
    return codecs;
}

void GstPeerConnection::addVideoSender(const std::shared_ptr<LocalMedia>& local) {
    // One branch per codec we can send, appsrc -> payloader, all into a funnel in front of the
    // one webrtcbin pad: the m-line offers every codec, and once the peer's description names
    // the one it accepts, only that branch is fed. The idle branches never push, so the caps
    // that reach webrtcbin are those of the chosen payloader.
    GstElement* funnel = makeElement("funnel");
    gst_bin_add(GST_BIN(pipeline_), funnel);
    const auto codecs = sendableCodecs(*local);
    std::vector<std::shared_ptr<VideoSender>> senders;
    int payloadType = kFirstVideoPayloadType;
    for (auto codec : codecs) {
        // Until a description says otherwise, the preferred codec is the one sent.
        auto sender = VideoSender::create(GST_BIN(pipeline_), funnel, local, codec, payloadType++,
                                          senders.empty());
        senders.push_back(sender);
    }
    GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
    GstPad* source = gst_element_get_static_pad(funnel, "src");
    const bool linked = sink && gst_pad_link(source, sink) == GST_PAD_LINK_OK;
    // The offer is written before any buffer has set caps on the pad, so the codecs are stated.
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    if (linked) {
        g_object_get(sink, "transceiver", &transceiver, nullptr);
    }
    gst_object_unref(source);
    if (sink) {
        gst_object_unref(sink);
    }
    if (!linked) {
        throw Exception("The video path could not be linked to webrtcbin.");
    }
    if (transceiver) {
        GstCaps* caps = gst_caps_from_string(videoOfferCaps(codecs).c_str());
        g_object_set(transceiver, "codec-preferences", caps, "direction",
                     GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        gst_caps_unref(caps);
    }
    std::lock_guard lock(mutex_);
    if (!videoTransceiver_) {
        videoTransceiver_ = transceiver;
    } else if (transceiver) {
        gst_object_unref(transceiver);
    }
    videoSenders_.insert(videoSenders_.end(), senders.begin(), senders.end());
}

void GstPeerConnection::startSending() {
    std::vector<std::shared_ptr<VideoSender>> senders;
    {
        std::lock_guard lock(mutex_);
        senders = videoSenders_;
    }
    for (const auto& sender : senders) {
        auto local = sender->local.lock();
        if (!local || !sender->selected || sender->attached) {
            continue;
        }
        sender->attached = true;
        const std::weak_ptr<VideoSender> weakSender = sender;
        sender->sinkId =
            local->addEncodedVideoSink(sender->codec, [weakSender](const EncodedVideoFrame& frame) {
                if (auto s = weakSender.lock()) {
                    s->push(frame);
                }
            });
        // Other connections may already hold sinks of this codec, so ask for a fresh keyframe.
        local->requestKeyFrame(sender->codec);
    }
}

void GstPeerConnection::stopSending() {
    std::vector<std::shared_ptr<VideoSender>> senders;
    {
        std::lock_guard lock(mutex_);
        senders = videoSenders_;
    }
    for (const auto& sender : senders) {
        if (!sender->attached) {
            continue;
        }
        sender->attached = false;
        if (auto local = sender->local.lock()) {
            local->removeEncodedVideoSink(sender->sinkId);
        }
    }
}

void GstPeerConnection::selectVideoCodec(const std::string& remoteSdp, bool remoteOffers) {
    std::vector<std::shared_ptr<VideoSender>> senders;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    {
        std::lock_guard lock(mutex_);
        senders = videoSenders_;
        transceiver = videoTransceiver_;
    }
    // Receiving only, the choice just shapes our answer.
    std::vector<VideoCodec> codecs;
    for (const auto& sender : senders) {
        codecs.push_back(sender->codec);
    }
    if (senders.empty()) {
        codecs = receivableCodecs();
    }
    const auto choice = chooseVideoCodec(remoteSdp, codecs);
    if (!choice && !senders.empty()) {
        Log::warn(T::kLogTag, "The peer accepts none of our video codecs; no video is sent.");
    }
    for (const auto& sender : senders) {
        const bool selected = choice && sender->codec == choice->codec;
        if (selected) {
            // The peer's payload number, which our offer's need not be.
            g_object_set(sender->payloader, "pt", choice->payloadType, nullptr);
        }
        sender->selected = selected;
    }
    if (remoteOffers && choice && transceiver) {
        // webrtcbin answers with the intersection of the offer and our preferences, payload
        // numbers included, so the preferences take the offer's number and H.264 profile.
        GstCaps* caps = gst_caps_from_string(
            videoRtpCaps(choice->codec, choice->payloadType, choice->profileLevelId, false)
                .c_str());
        g_object_set(transceiver, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
    }
}

void GstPeerConnection::linkReceivedPad(GstPad* pad) {
    ReceivedStream stream = ReceivedStream::of(pad);
    const auto remote = stream.audioCodec ? remoteAudio_ : remoteVideo_;
    // The pipeline is taken under the lock and held: teardown may swap it out on the event
    // thread while webrtcbin's thread links a late pad.
    GstElement* pipeline = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!pipeline_) {
            return;
        }
        pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
        if (stream.videoCodec) {
            receivedVideoPads_.push_back(GST_PAD(gst_object_ref(pad)));
        }
    }
    const std::unique_ptr<GstElement, decltype(&gst_object_unref)> pipelineRef(pipeline,
                                                                               gst_object_unref);

    linkReceivedStream(GST_BIN(pipeline), pad, stream, remote);
}

void GstPeerConnection::requestKeyFrameFromPeer() {
    std::vector<GstPad*> pads;
    {
        std::lock_guard lock(mutex_);
        if (!pipeline_) {
            return;
        }
        for (auto* pad : receivedVideoPads_) {
            pads.push_back(GST_PAD(gst_object_ref(pad)));
        }
    }
    for (auto* pad : pads) {
        // The RTP session turns this upstream event into a picture loss indication (a full
        // intra request when all-headers is set) for the stream's sender.
        GstStructure* request = gst_structure_new(
            "GstForceKeyUnit", "running-time", G_TYPE_UINT64, GST_CLOCK_TIME_NONE, "all-headers",
            G_TYPE_BOOLEAN, FALSE, "count", G_TYPE_UINT, 0u, nullptr);
        gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request));
        gst_object_unref(pad);
    }
}

void GstPeerConnection::createOwnDataChannels() {
    for (const auto& stream : streams_) {
        if (stream->kind() != Stream::Kind::Data) {
            continue;
        }
        const auto& channel = static_cast<DataStream&>(*stream).channel();
        if (!channel) {
            continue;
        }
        GstStructure* options =
            gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, channel->ordered(), nullptr);
        GObject* gstChannel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", channel->label().c_str(), options,
                              &gstChannel);
        gst_structure_free(options);
        if (!gstChannel) {
            throw Exception("The data channel \"" + channel->label() + "\" could not be created.");
        }
        bindChannel(channel, reinterpret_cast<GstElement*>(gstChannel));
        g_object_unref(gstChannel);
    }
}

void GstPeerConnection::bindChannel(const std::shared_ptr<DataChannel>& channel,
                                    GstElement* channelObject) {
    // webrtcbin's data channels are plain GObjects; the opaque element type only carries them.
    auto* gstChannel = reinterpret_cast<GObject*>(channelObject);
    // Our own channels are bound first, before the pipeline plays; the peer's channels of the
    // same label then join their binding.
    auto binding = bindingFor(channel);
    if (!binding) {
        binding = std::make_shared<ChannelBinding>();
        binding->channel = channel;
        std::lock_guard lock(mutex_);
        channelBindings_.push_back(binding);
    }
    auto entry = std::make_shared<GstChannel>();
    entry->object = G_OBJECT(g_object_ref(gstChannel));
    {
        std::lock_guard lock(binding->mutex);
        binding->gstChannels.push_back(entry);
    }

    const Weak weak = std::static_pointer_cast<GstPeerConnection>(shared_from_this());
    const std::weak_ptr<DataChannel> weakChannel = channel;
    const std::weak_ptr<GstChannel> weakEntry = entry;
    channel->attachSender([weak, weakChannel](const DataChannelMessage& message) {
        auto self = weak.lock();
        auto target = weakChannel.lock();
        return self && target && self->sendOn(target, message);
    });

    // Everything a channel signal does happens on the event thread, in signal order, so received
    // messages keep their order with the open and close around them.
    struct Context {
        Weak connection;
        std::weak_ptr<DataChannel> channel;
        std::weak_ptr<GstChannel> entry;

        void openChanged(bool open) const {
            if (auto e = entry.lock()) {
                e->open = open;
            }
            forward(connection, [target = channel, open](GstPeerConnection& self) {
                if (auto c = target.lock()) {
                    open ? self.onChannelOpen(c) : self.onChannelClosed(c);
                }
            });
        }
        void received(DataChannelMessage message) const {
            forward(connection,
                    [target = channel, message = std::move(message)](GstPeerConnection&) {
                        if (auto c = target.lock()) {
                            c->deliver(message);
                        }
                    });
        }
    };
    auto connectSignal = [&](const char* name, GCallback callback) {
        g_signal_connect_data(
            gstChannel, name, callback, new Context{weak, weakChannel, weakEntry},
            +[](gpointer data, GClosure*) { delete static_cast<Context*>(data); },
            GConnectFlags(0));
    };
    connectSignal("on-open", G_CALLBACK(+[](GObject*, gpointer data) {
                      guarded([&] { static_cast<Context*>(data)->openChanged(true); });
                  }));
    connectSignal("on-close", G_CALLBACK(+[](GObject*, gpointer data) {
                      guarded([&] { static_cast<Context*>(data)->openChanged(false); });
                  }));
    connectSignal("on-message-string", G_CALLBACK(+[](GObject*, gchar* text, gpointer data) {
                      guarded([&] {
                          DataChannelMessage message;
                          message.text = std::string(text ? text : "");
                          static_cast<Context*>(data)->received(std::move(message));
                      });
                  }));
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

    GstWebRTCDataChannelState readyState;
    g_object_get(gstChannel, "ready-state", &readyState, nullptr);
    if (readyState == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        entry->open = true;
        forward(weak, [weakChannel](GstPeerConnection& self) {
            if (auto c = weakChannel.lock()) {
                self.onChannelOpen(c);
            }
        });
    }
}

bool GstPeerConnection::sendOn(const std::shared_ptr<DataChannel>& channel,
                               const DataChannelMessage& message) {
    const auto binding = bindingFor(channel);
    if (!binding) {
        return false;
    }
    // Our own channel first; the peer's channel of the same label when ours is not open.
    std::shared_ptr<GstChannel> target;
    {
        std::lock_guard lock(binding->mutex);
        for (const auto& entry : binding->gstChannels) {
            if (entry->open) {
                target = entry;
                break;
            }
        }
    }
    if (!target) {
        return false;
    }
    GError* error = nullptr;
    gboolean sent = FALSE;
    if (message.text) {
        sent = gst_webrtc_data_channel_send_string_full(
            reinterpret_cast<GstWebRTCDataChannel*>(target->object), message.text->c_str(), &error);
    } else {
        GBytes* bytes = g_bytes_new(message.binary.data(), message.binary.size());
        sent = gst_webrtc_data_channel_send_data_full(
            reinterpret_cast<GstWebRTCDataChannel*>(target->object), bytes, &error);
        g_bytes_unref(bytes);
    }
    if (error) {
        Log::warn(T::kLogTag, std::string("Data channel send failed: ") + error->message);
        g_error_free(error);
    }
    return sent;
}

void GstPeerConnection::onRemoteDataChannel(GstElement* element) {
    auto* gstChannel = reinterpret_cast<GObject*>(element);
    gchar* label = nullptr;
    g_object_get(gstChannel, "label", &label, nullptr);
    const std::string name = label ? label : "";
    g_free(label);
    std::shared_ptr<DataChannel> match;
    for (const auto& stream : streams_) {
        if (stream->kind() == Stream::Kind::Data) {
            const auto& channel = static_cast<DataStream&>(*stream).channel();
            if (channel && channel->label() == name) {
                match = channel;
            }
        }
    }
    if (match && !isFinished()) {
        bindChannel(match, element);
    } else {
        Log::debug(T::kLogTag, "Ignoring the peer's data channel \"" + name + "\".");
    }
}

void GstPeerConnection::onChannelOpen(const std::shared_ptr<DataChannel>& channel) {
    if (!isFinished()) {
        channel->setState(DataChannelState::Connected);
    }
}

void GstPeerConnection::onChannelClosed(const std::shared_ptr<DataChannel>& channel) {
    const auto binding = bindingFor(channel);
    bool anyOpen = false;
    if (binding) {
        std::lock_guard lock(binding->mutex);
        for (const auto& entry : binding->gstChannels) {
            anyOpen = anyOpen || entry->open;
        }
    }
    if (!anyOpen && channel->state() == DataChannelState::Connected) {
        channel->setState(DataChannelState::Closed);
    }
    // The peer closed every channel: it is leaving, so the connection counts as closed rather
    // than waiting for the transport to go quiet.
    if (state() != ConnectionState::Connected) {
        return;
    }
    for (const auto& b : bindings()) {
        std::lock_guard lock(b->mutex);
        for (const auto& entry : b->gstChannels) {
            if (entry->open) {
                return;
            }
        }
    }
    Log::debug(T::kLogTag, "The peer closed its data channels.");
    transition(ConnectionState::Closing);
    finishClose();
}

void GstPeerConnection::setIceServers(std::vector<IceServer> servers) {
    {
        std::lock_guard lock(mutex_);
        iceServers_ = std::move(servers);
    }
    applyIceServers(webrtc_, iceServers());
}

std::vector<IceServer> GstPeerConnection::iceServers() const {
    std::lock_guard lock(mutex_);
    return iceServers_;
}

void GstPeerConnection::setExternalId(std::string id) {
    std::lock_guard lock(mutex_);
    externalId_ = std::move(id);
}

std::string GstPeerConnection::externalId() const {
    std::lock_guard lock(mutex_);
    return externalId_;
}

std::string GstPeerConnection::logName() const {
    std::lock_guard lock(mutex_);
    // Until the signalling names the connection after its member, its own tie-breaker (unique,
    // made at creation) tells it apart.
    return externalId_.empty() ? tieBreaker_ : externalId_;
}

std::string GstPeerConnection::tieBreaker() const {
    std::lock_guard lock(mutex_);
    return tieBreaker_;
}

void GstPeerConnection::setTieBreaker(std::string tieBreaker) {
    std::lock_guard lock(mutex_);
    tieBreaker_ = std::move(tieBreaker);
}

ConnectionState GstPeerConnection::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::exception_ptr GstPeerConnection::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::uint64_t GstPeerConnection::addStateChangeHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    const auto id = nextHandlerId_++;
    stateHandlers_.emplace(id, std::move(handler));
    return id;
}

void GstPeerConnection::removeStateChangeHandler(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    stateHandlers_.erase(id);
}

std::uint64_t GstPeerConnection::addLocalCandidateHandler(CandidateHandler handler) {
    std::lock_guard lock(mutex_);
    const auto id = nextHandlerId_++;
    candidateHandlers_.emplace(id, std::move(handler));
    return id;
}

void GstPeerConnection::removeLocalCandidateHandler(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    candidateHandlers_.erase(id);
}

bool GstPeerConnection::carriesMedia() const {
    for (const auto& stream : streams_) {
        if (stream->kind() != Stream::Kind::Data) {
            return true;
        }
    }
    return false;
}

bool GstPeerConnection::isFinished() const {
    const auto s = state();
    return s == ConnectionState::Failing || s == ConnectionState::Failed ||
           s == ConnectionState::Closing || s == ConnectionState::Closed;
}

void GstPeerConnection::transition(ConnectionState state) {
    std::vector<StateHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        if (state_ == state) {
            return;
        }
        state_ = state;
        for (const auto& [id, handler] : stateHandlers_) {
            handlers.push_back(handler);
        }
    }
    Log::debug(T::kLogTag, Log::format(T::kConnectionState, {logName(), toString(state)}));
    for (const auto& handler : handlers) {
        try {
            handler(*this);
        } catch (...) {
            Log::error(T::kLogTag, "A state-change handler failed.", std::current_exception());
        }
    }
}

void GstPeerConnection::beginConnecting() {
    {
        std::lock_guard lock(mutex_);
        if (connectingBegun_) {
            return;
        }
        connectingBegun_ = true;
    }
    const Weak weak = std::static_pointer_cast<GstPeerConnection>(shared_from_this());
    SerialExecutor::shared().post([weak] {
        auto self = weak.lock();
        if (!self || self->state() != ConnectionState::New) {
            return;
        }
        self->transition(ConnectionState::Initializing);
        for (const auto& binding : self->bindings()) {
            binding->channel->setState(DataChannelState::Connecting);
        }
        self->connectTimer_ = SerialExecutor::shared().postDelayed(kConnectTimeout, [weak] {
            auto s = weak.lock();
            if (!s) {
                return;
            }
            const auto state = s->state();
            if (state == ConnectionState::Initializing || state == ConnectionState::Connecting) {
                s->fail(makeError(T::kConnectivityTimeout, T::kConnectivityTimeoutCode));
            }
        });
    });
}

PromisePtr GstPeerConnection::createOffer() {
    return createDescription(true);
}

PromisePtr GstPeerConnection::createAnswer() {
    return createDescription(false);
}

PromisePtr GstPeerConnection::createDescription(bool offer) {
    auto promise = Promise::create();
    if (isFinished()) {
        promise->reject(makeError(T::kConnectionClosed));
        return promise;
    }
    beginConnecting();
    struct Context {
        Weak connection;
        PromisePtr promise;
        bool offer;
    };
    auto* context = new Context{std::static_pointer_cast<GstPeerConnection>(shared_from_this()),
                                promise, offer};
    GstPromise* gstPromise = gst_promise_new_with_change_func(
        +[](GstPromise* p, gpointer data) {
            guarded([&] {
                auto* c = static_cast<Context*>(data);
                const GstStructure* reply = gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED
                                                ? gst_promise_get_reply(p)
                                                : nullptr;
                auto error = replyError(reply);
                std::string sdp;
                if (!error) {
                    GstWebRTCSessionDescription* description = nullptr;
                    gst_structure_get(reply, c->offer ? "offer" : "answer",
                                      GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
                    if (description) {
                        gchar* text = gst_sdp_message_as_text(description->sdp);
                        sdp = text ? text : "";
                        g_free(text);
                        gst_webrtc_session_description_free(description);
                    } else {
                        error = "no description was produced";
                    }
                }
                auto promise = c->promise;
                const bool isOffer = c->offer;
                SerialExecutor::shared().post([weak = c->connection, promise, error, sdp, isOffer] {
                    auto self = weak.lock();
                    if (error || !self) {
                        promise->reject(
                            makeError(std::string(T::kDescriptionFailed) +
                                      error.value_or(std::string(T::kConnectionClosed))));
                        return;
                    }
                    promise->resolve(SessionDescription(isOffer ? SessionDescription::Type::Offer
                                                                : SessionDescription::Type::Answer,
                                                        rewriteOrigin(sdp), self->tieBreaker()));
                });
            });
        },
        context, +[](gpointer data) { delete static_cast<Context*>(data); });
    g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, gstPromise);
    gst_promise_unref(gstPromise);
    return promise;
}

PromisePtr GstPeerConnection::setLocalDescription(const SessionDescription& description) {
    return applyDescription(description, true);
}

PromisePtr GstPeerConnection::setRemoteDescription(const SessionDescription& description) {
    return applyDescription(description, false);
}

PromisePtr GstPeerConnection::applyDescription(const SessionDescription& description, bool local) {
    auto promise = Promise::create();
    if (isFinished()) {
        promise->reject(makeError(T::kConnectionClosed));
        return promise;
    }
    // A peer that only ever sends what cannot be applied still began to connect: the connect
    // rule then ends the connection with its pipeline instead of leaving it New for ever.
    beginConnecting();
    if (!description.sdp()) {
        promise->reject(makeError(T::kNoSdp));
        return promise;
    }
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(description.sdp()->data()),
                                     static_cast<guint>(description.sdp()->size()),
                                     sdp) != GST_SDP_OK ||
        gst_sdp_message_medias_len(sdp) == 0) {
        gst_sdp_message_free(sdp);
        promise->reject(makeError(T::kBadSdp));
        return promise;
    }
    if (!local) {
        selectVideoCodec(*description.sdp(), description.isOffer());
    }
    // A description without a type is an answer, as the signalling reads it.
    const auto type =
        description.isOffer() ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
    GstWebRTCSessionDescription* gstDescription = gst_webrtc_session_description_new(type, sdp);

    struct Context {
        Weak connection;
        PromisePtr promise;
        SessionDescription description;
        bool local;
    };
    auto* context = new Context{std::static_pointer_cast<GstPeerConnection>(shared_from_this()),
                                promise, description, local};
    GstPromise* gstPromise = gst_promise_new_with_change_func(
        +[](GstPromise* p, gpointer data) {
            guarded([&] {
                auto* c = static_cast<Context*>(data);
                const GstStructure* reply = gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED
                                                ? gst_promise_get_reply(p)
                                                : nullptr;
                // webrtcbin replies with an empty structure or none on success.
                std::optional<std::string> error;
                if (gst_promise_wait(p) != GST_PROMISE_RESULT_REPLIED) {
                    error = std::string(T::kConnectionClosed);
                } else if (reply) {
                    error = replyError(reply);
                }
                SerialExecutor::shared().post([weak = c->connection, promise = c->promise,
                                               description = c->description, local = c->local,
                                               error] {
                    auto self = weak.lock();
                    if (error || !self) {
                        promise->reject(
                            makeError(std::string(T::kDescriptionFailed) +
                                      error.value_or(std::string(T::kConnectionClosed))));
                        return;
                    }
                    {
                        std::lock_guard lock(self->mutex_);
                        (local ? self->localDescription_ : self->remoteDescription_) = description;
                        if (!local) {
                            self->remoteDescriptionApplied_ = true;
                        }
                    }
                    if (!local) {
                        self->applyPendingCandidates();
                    }
                    promise->resolve();
                });
            });
        },
        context, +[](gpointer data) { delete static_cast<Context*>(data); });
    g_signal_emit_by_name(webrtc_, local ? "set-local-description" : "set-remote-description",
                          gstDescription, gstPromise);
    gst_promise_unref(gstPromise);
    gst_webrtc_session_description_free(gstDescription);
    return promise;
}

PromisePtr GstPeerConnection::addIceCandidate(const Candidate& candidate) {
    auto promise = Promise::create();
    if (isFinished()) {
        promise->reject(makeError(T::kConnectionClosed));
        return promise;
    }
    beginConnecting();
    if (!candidate.sdpCandidateAttribute()) {
        // An end-of-candidates marker or an attribute of another kind: nothing to apply.
        promise->resolve();
        return promise;
    }
    bool applyNow = false;
    {
        std::lock_guard lock(mutex_);
        if (remoteDescriptionApplied_) {
            applyNow = true;
        } else {
            pendingCandidates_.push_back(candidate);
        }
    }
    if (applyNow) {
        const std::string text = candidate.sdpCandidateAttribute()->substr(2);
        g_signal_emit_by_name(webrtc_, "add-ice-candidate",
                              static_cast<guint>(candidate.sdpMediaIndex()), text.c_str());
    }
    promise->resolve();
    return promise;
}

void GstPeerConnection::applyPendingCandidates() {
    std::vector<Candidate> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pendingCandidates_);
    }
    for (const auto& candidate : pending) {
        const std::string text = candidate.sdpCandidateAttribute()->substr(2);
        g_signal_emit_by_name(webrtc_, "add-ice-candidate",
                              static_cast<guint>(candidate.sdpMediaIndex()), text.c_str());
    }
}

std::optional<SessionDescription> GstPeerConnection::localDescription() const {
    std::lock_guard lock(mutex_);
    return localDescription_;
}

std::optional<SessionDescription> GstPeerConnection::remoteDescription() const {
    std::lock_guard lock(mutex_);
    return remoteDescription_;
}

void GstPeerConnection::onLocalCandidate(int mediaIndex, const std::string& candidate) {
    if (isFinished() || candidate.empty()) {
        return;
    }
    const Candidate local(candidate, mediaIndex);
    if (!local.sdpCandidateAttribute()) {
        return;
    }
    std::vector<CandidateHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, handler] : candidateHandlers_) {
            handlers.push_back(handler);
        }
    }
    for (const auto& handler : handlers) {
        try {
            handler(*this, local);
        } catch (...) {
            Log::error(T::kLogTag, "A local-candidate handler failed.", std::current_exception());
        }
    }
}

void GstPeerConnection::onIceState(int iceState) {
    if (isFinished()) {
        return;
    }
    switch (static_cast<GstWebRTCICEConnectionState>(iceState)) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
            if (state() == ConnectionState::Initializing) {
                transition(ConnectionState::Connecting);
            }
            break;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
            fail(makeError(T::kIceFailed));
            break;
        default:
            break;
    }
}

void GstPeerConnection::onTransportState(int webrtcState) {
    if (isFinished()) {
        return;
    }
    switch (static_cast<GstWebRTCPeerConnectionState>(webrtcState)) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            if (state() == ConnectionState::Initializing) {
                transition(ConnectionState::Connecting);
            }
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: {
            if (state() == ConnectionState::Connected) {
                break;
            }
            SerialExecutor::shared().cancel(connectTimer_);
            if (state() == ConnectionState::Initializing) {
                transition(ConnectionState::Connecting);
            }
            connectedAtMs_ = nowMs();
            transition(ConnectionState::Connected);
            startSending();
            const Weak weak = std::static_pointer_cast<GstPeerConnection>(shared_from_this());
            deadStreamTimer_ = SerialExecutor::shared().postDelayed(kDeadStreamCheck, [weak] {
                if (auto self = weak.lock()) {
                    self->checkDeadStream();
                }
            });
            break;
        }
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            fail(makeError(T::kIceFailed));
            break;
        default:
            break;
    }
}

void GstPeerConnection::checkDeadStream() {
    if (state() != ConnectionState::Connected) {
        return;
    }
    // RTCP flows every few seconds on any connection with media, so silence there means the
    // peer is gone; a data-only connection may be idle for long and relies on ICE and SCTP.
    if (!carriesMedia()) {
        return;
    }
    const std::int64_t last = std::max(lastReceiveMs_->load(), connectedAtMs_);
    if (nowMs() - last >= kDeadStreamMs) {
        fail(makeError(T::kDeadStream));
        return;
    }
    const Weak weak = std::static_pointer_cast<GstPeerConnection>(shared_from_this());
    deadStreamTimer_ = SerialExecutor::shared().postDelayed(kDeadStreamCheck, [weak] {
        if (auto self = weak.lock()) {
            self->checkDeadStream();
        }
    });
}

void GstPeerConnection::onBusError(bool sctp, const std::string& message) {
    if (isFinished()) {
        return;
    }
    if (sctp) {
        // The peer ended the SCTP association: it closed, it did not break.
        Log::debug(T::kLogTag, "The peer closed the association: " + message);
        transition(ConnectionState::Closing);
        finishClose();
        return;
    }
    fail(makeError(std::string(T::kPipelineError) + message));
}

void GstPeerConnection::fail(std::exception_ptr error) {
    if (isFinished()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        error_ = error;
    }
    Log::warn(T::kLogTag,
              Log::format(T::kConnectionFailed, {logName(), Exception::describe(error)}));
    transition(ConnectionState::Failing);
    SerialExecutor::shared().cancel(connectTimer_);
    SerialExecutor::shared().cancel(deadStreamTimer_);
    teardown();
    for (const auto& binding : bindings()) {
        binding->channel->setState(DataChannelState::Failed);
    }
    transition(ConnectionState::Failed);
}

void GstPeerConnection::close() {
    auto self = std::static_pointer_cast<GstPeerConnection>(shared_from_this());
    SerialExecutor::shared().post([self] {
        if (self->isFinished()) {
            return;
        }
        self->transition(ConnectionState::Closing);
        // Closing our channels first tells the peer over SCTP, which a plain pipeline stop would
        // not; the stop follows once the reset has had time to leave.
        // Closed outside the binding's lock: webrtcbin's thread takes that lock in its channel
        // handlers while the close waits on webrtcbin's channel lock.
        std::vector<std::shared_ptr<GstChannel>> open;
        for (const auto& binding : self->bindings()) {
            std::lock_guard lock(binding->mutex);
            for (const auto& entry : binding->gstChannels) {
                if (entry->open) {
                    open.push_back(entry);
                }
            }
        }
        for (const auto& entry : open) {
            gst_webrtc_data_channel_close(reinterpret_cast<GstWebRTCDataChannel*>(entry->object));
        }
        SerialExecutor::shared().postDelayed(kCloseGrace, [self] { self->finishClose(); });
    });
}

void GstPeerConnection::finishClose() {
    SerialExecutor::shared().cancel(connectTimer_);
    SerialExecutor::shared().cancel(deadStreamTimer_);
    teardown();
    for (const auto& binding : bindings()) {
        binding->channel->setState(DataChannelState::Closed);
    }
    transition(ConnectionState::Closed);
}

void GstPeerConnection::teardown() {
    stopSending();
    GstElement* pipeline = nullptr;
    {
        std::lock_guard lock(mutex_);
        std::swap(pipeline, pipeline_);
    }
    if (!pipeline) {
        return;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    std::vector<GstPad*> pads;
    {
        std::lock_guard lock(mutex_);
        pads.swap(receivedVideoPads_);
    }
    for (auto* pad : pads) {
        gst_object_unref(pad);
    }
    for (const auto& binding : bindings()) {
        std::lock_guard lock(binding->mutex);
        for (const auto& entry : binding->gstChannels) {
            entry->open = false;
        }
    }
    gst_object_unref(pipeline);
}

}  // namespace marv::rtc::gst
