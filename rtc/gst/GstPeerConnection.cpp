/*
 * Builds a pipeline around one webrtcbin element, routes the PeerConnection calls to the state
 * machine, negotiation, data channel binding and media parts, and carries webrtcbin's events back
 * to them. create() constructs the connection and then calls build(), which needs shared_from_this
 * and so cannot run in the constructor; build() connects the signals before the pipeline plays.
 * Callbacks on GStreamer threads copy what they need into plain values and post the work to the
 * shared SerialExecutor, holding the connection only weakly. Each event-thread handler first asks
 * the machine whether the connection has finished. mutex_ guards what both sides touch: the
 * pipeline pointer, ICE servers, external id and local candidate handlers.
 */
#include "rtc/gst/GstPeerConnection.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>

#include "rtc/ConnectionTexts.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/gst/ConnectionStateMachine.h"
#include "rtc/gst/DataChannelBinding.h"
#include "rtc/gst/DescriptionNegotiation.h"
#include "rtc/gst/GstGlue.h"
#include "rtc/gst/IceSetup.h"
#include "rtc/gst/MediaTransceivers.h"
#include "rtc/gst/SerialExecutor.h"

namespace marv::rtc::gst {

namespace T = ConnectionTexts;

namespace {

using Weak = std::weak_ptr<GstPeerConnection>;

// Destroy-notify for signal connections whose user data is a heap-allocated Weak; it frees that
// copy once the handler is disconnected or its object is finalized.
void deleteWeak(gpointer data, GClosure*) {
    delete static_cast<Weak*>(data);
}

// Forwards work to the event thread with the connection held weakly until it runs.
template <typename F>
void forward(const Weak& weak, F&& work) {
    // The weak pointer is captured by value, so queued work never keeps the connection alive; if
    // the connection is gone before the work runs, lock() fails and the work is dropped.
    SerialExecutor::shared().post([weak, work = std::forward<F>(work)]() mutable {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

// Wraps a message text as an Exception, the form used both for rejected promises and for machine
// failures.
std::exception_ptr makeError(std::string_view message) {
    return std::make_exception_ptr(Exception(std::string(message)));
}

// True when any stream is not a data stream; for example {Data} gives false and {Data, Video}
// gives true. The machine receives this flag at construction.
bool carriesMedia(const std::vector<std::shared_ptr<Stream>>& streams) {
    return std::any_of(streams.begin(), streams.end(),
                       [](const auto& stream) { return stream->kind() != Stream::Kind::Data; });
}

std::vector<std::shared_ptr<DataChannel>> dataChannels(
    const std::vector<std::shared_ptr<Stream>>& streams) {
    std::vector<std::shared_ptr<DataChannel>> channels;
    for (const auto& stream : streams) {
        if (stream->kind() == Stream::Kind::Data) {
            // The cast relies on Kind::Data meaning the stream is a DataStream; data streams
            // without a channel are skipped.
            if (const auto& channel = static_cast<DataStream&>(*stream).channel()) {
                channels.push_back(channel);
            }
        }
    }
    return channels;
}

}  // namespace

// If build() throws, the only shared_ptr is released as the exception leaves, so the destructor
// tears down whatever was built.
std::shared_ptr<GstPeerConnection> GstPeerConnection::create(
    std::vector<std::shared_ptr<Stream>> streams, Options options) {
    std::shared_ptr<GstPeerConnection> connection(
        new GstPeerConnection(std::move(streams), options));
    connection->build();
    return connection;
}

// carriesMedia reads streams_, which is declared before machine_ and so has already been moved in.
GstPeerConnection::GstPeerConnection(std::vector<std::shared_ptr<Stream>> streams, Options options)
    : streams_(std::move(streams)),
      options_(options),
      machine_(std::make_shared<ConnectionStateMachine>(SerialExecutor::shared(),
                                                        carriesMedia(streams_))) {}

GstPeerConnection::~GstPeerConnection() {
    // The machine is stopped before the pipeline is torn down. teardown() returns early if the
    // finishing hook already took the pipeline out.
    machine_->stop();
    teardown();
}

void GstPeerConnection::build() {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    // ref_sink turns the floating reference into one this connection owns. After gst_bin_add,
    // webrtc_ still holds its own reference beside the bin's.
    pipeline_.reset(pipeline ? GST_ELEMENT(gst_object_ref_sink(pipeline)) : nullptr);
    webrtc_.reset(webrtc ? GST_ELEMENT(gst_object_ref_sink(webrtc)) : nullptr);
    // gst_element_factory_make returns null when no element factory of that name is registered.
    if (!pipeline_ || !webrtc_) {
        throw Exception(std::string(T::kNoWebrtcbin));
    }
    gst_bin_add(GST_BIN(pipeline_.get()), webrtc_.get());
    // Max-bundle puts every m-line on one transport.
    g_object_set(webrtc_.get(), "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    // Done before any description exists, so the agent gathers only on the addresses set here.
    configureIceAgent(webrtc_.get(), options_.loopbackOnly);
    if (options_.relayOnly) {
        g_object_set(webrtc_.get(), "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY,
                     nullptr);
    }

    // shared_from_this works only once a shared_ptr owns the object, which create() ensures before
    // calling build().
    const Weak weak = std::static_pointer_cast<GstPeerConnection>(shared_from_this());
    // The parts' hooks use this connection's members: the machine runs them only while it holds
    // the connection.
    machine_->attach(
        weak,
        ConnectionStateMachine::Hooks{
            [this] { return logName(); },
            [this] { channels_->setStates(DataChannelState::Connecting); },
            [this] { media_->startSending(); }, [this] { channels_->closeOpen(); },
            [this](bool failed) {
                // Finishing hook: the pipeline stops first, and then every channel takes Failed or
                // Closed according to the flag.
                teardown();
                channels_->setStates(failed ? DataChannelState::Failed : DataChannelState::Closed);
            }});
    negotiation_ = std::make_shared<DescriptionNegotiation>(
        SerialExecutor::shared(), webrtc_.get(),
        [this](const std::string& sdp, bool offer) { media_->selectVideoCodec(sdp, offer); });
    channels_ = std::make_shared<DataChannelBinding>(SerialExecutor::shared(),
                                                     dataChannels(streams_), machine_);
    channels_->attach(weak);
    media_ = std::make_unique<MediaTransceivers>(webrtc_.get());
    connectSignals();

    // Transceivers in the order of the streams, then the data channels, all before the pipeline
    // plays: the first offer must carry every m-line, and data channels can only be made here.
    media_->add(GST_BIN(pipeline_.get()), streams_);
    // READY before createOwn: the existing comment above gives the reason. PLAYING follows only
    // after the channels are made.
    gst_element_set_state(pipeline_.get(), GST_STATE_READY);
    channels_->createOwn(webrtc_.get());
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // Thrown out of create(), so the caller never receives a connection that failed to start.
        throw Exception(std::string(T::kTransportNotStarted));
    }
}

// Each connection gets its own heap copy of the weak pointer or context, released by that
// connection's destroy-notify.
void GstPeerConnection::connectSignals() {
    const Weak weak = std::static_pointer_cast<GstPeerConnection>(shared_from_this());
    g_signal_connect_data(
        webrtc_.get(), "on-ice-candidate",
        G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
            guarded([&] {
                // The candidate text belongs to the emitter, so it is copied before posting. A
                // null candidate becomes empty, which onLocalCandidate ignores.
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
        // The property name and the member handler travel with the weak pointer, so one callback
        // body serves both notify signals.
        struct Context {
            Weak connection;
            std::string property;
            void (GstPeerConnection::*handler)(int);
        };
        g_signal_connect_data(
            webrtc_.get(), signal, G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer data) {
                guarded([&] {
                    auto* context = static_cast<Context*>(data);
                    gint value = 0;
                    // The enum property is read on the notifying thread, so the value posted is
                    // the state current at that notification.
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
    g_signal_connect_data(webrtc_.get(), "on-data-channel",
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
                                  // bindRemote runs before this callback returns, so the channel's
                                  // handlers exist before webrtcbin can deliver its first message.
                                  self->channels_->bindRemote(channel);
                                  // The last reference must not be dropped on this thread (the
                                  // destructor stops the pipeline, which would wait for this very
                                  // thread).
                                  SerialExecutor::shared().post([self = std::move(self)] {});
                              });
                          }),
                          new Weak(weak), deleteWeak, GConnectFlags(0));

    // Every packet that libnice hands to the pipeline counts as the transport receiving; the
    // sources appear only once a description creates the transports.
    auto* last = new std::shared_ptr<std::atomic<std::int64_t>>(machine_->receiveStamp());
    handOver(last);
    g_signal_connect_data(
        pipeline_.get(), "deep-element-added",
        G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer data) {
            const HandOverScope use(data);
            guarded([&] {
                GstElementFactory* factory = gst_element_get_factory(element);
                // Only libnice sources receive from the network; g_strcmp0 tolerates a null name.
                if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") != 0) {
                    return;
                }
                GstPad* pad = gst_element_get_static_pad(element, "src");
                if (!pad) {
                    return;
                }
                // Each probe gets its own copy of the shared_ptr, freed by that probe's
                // destroy-notify, independent of the signal connection's copy.
                auto* stamp = new std::shared_ptr<std::atomic<std::int64_t>>(
                    *static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(data));
                handOver(stamp);
                gst_pad_add_probe(
                    pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                 GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    +[](GstPad*, GstPadProbeInfo*, gpointer user) -> GstPadProbeReturn {
                        const HandOverScope use(user);
                        (*static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(user))
                            ->store(nowMs(), std::memory_order_relaxed);
                        // PROBE_OK passes the buffer on untouched; the probe only observes.
                        return GST_PAD_PROBE_OK;
                    },
                    stamp,
                    +[](gpointer user) {
                        takeOver(user);
                        delete static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(user);
                    });
                // get_static_pad returned a reference; the probe stays on the pad after that
                // reference is released.
                gst_object_unref(pad);
            });
        }),
        last,
        +[](gpointer data, GClosure*) {
            takeOver(data);
            delete static_cast<std::shared_ptr<std::atomic<std::int64_t>>*>(data);
        },
        GConnectFlags(0));

    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get()));
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            guarded([&] {
                if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) {
                    return;
                }
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                // The text is copied so the GError can be freed on this thread.
                std::string text = error && error->message ? error->message : "";
                if (error) {
                    g_error_free(error);
                }
                const char* source = GST_MESSAGE_SRC_NAME(message);
                // An error whose source element is named with an "sctp" prefix is taken as the
                // peer ending the association; onBusError handles the two kinds differently.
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

    g_signal_connect_data(webrtc_.get(), "pad-added",
                          G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                              guarded([&] {
                                  // Received media arrives on src pads; sink pads are those
                                  // requested for sending.
                                  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
                                      return;
                                  }
                                  auto self = static_cast<Weak*>(data)->lock();
                                  if (!self) {
                                      return;
                                  }
                                  self->linkReceivedPad(pad);
                                  // Releases the reference on the event thread, for the same
                                  // reason as in the data channel callback.
                                  SerialExecutor::shared().post([self = std::move(self)] {});
                              });
                          }),
                          new Weak(weak), deleteWeak, GConnectFlags(0));
}

// The lock covers only reading pipeline_. Linking happens outside it, on the reference taken here.
void GstPeerConnection::linkReceivedPad(GstPad* pad) {
    // The pipeline is taken under the lock and held: teardown may swap it out on the event
    // thread while webrtcbin's thread links a late pad.
    ElementRef pipeline;
    {
        std::lock_guard lock(mutex_);
        if (!pipeline_) {
            return;
        }
        pipeline.reset(GST_ELEMENT(gst_object_ref(pipeline_.get())));
    }
    media_->linkReceived(GST_BIN(pipeline.get()), pad);
}

// Null means go ahead. Every call that passes also tells the machine connecting has begun,
// repeatedly if the API is called repeatedly.
PromisePtr GstPeerConnection::rejectIfFinished() {
    if (machine_->isFinished()) {
        auto promise = Promise::create();
        promise->reject(makeError(T::kConnectionClosed));
        return promise;
    }
    // A peer that only ever sends what cannot be applied still began to connect: the connect
    // rule then ends the connection with its pipeline instead of leaving it New for ever.
    machine_->beginConnecting();
    return nullptr;
}

PromisePtr GstPeerConnection::createOffer() {
    // For example, createOffer after close() returns a promise already rejected as closed, and
    // negotiation is never touched.
    auto rejected = rejectIfFinished();
    return rejected ? rejected : negotiation_->create(true);
}

PromisePtr GstPeerConnection::createAnswer() {
    auto rejected = rejectIfFinished();
    return rejected ? rejected : negotiation_->create(false);
}

PromisePtr GstPeerConnection::setLocalDescription(const SessionDescription& description) {
    auto rejected = rejectIfFinished();
    return rejected ? rejected : negotiation_->apply(description, true);
}

PromisePtr GstPeerConnection::setRemoteDescription(const SessionDescription& description) {
    auto rejected = rejectIfFinished();
    return rejected ? rejected : negotiation_->apply(description, false);
}

PromisePtr GstPeerConnection::addIceCandidate(const Candidate& candidate) {
    auto rejected = rejectIfFinished();
    return rejected ? rejected : negotiation_->addCandidate(candidate);
}

std::optional<SessionDescription> GstPeerConnection::localDescription() const {
    return negotiation_->localDescription();
}

std::optional<SessionDescription> GstPeerConnection::remoteDescription() const {
    return negotiation_->remoteDescription();
}

void GstPeerConnection::onLocalCandidate(int mediaIndex, const std::string& candidate) {
    // Candidates are ignored once finished, and an empty text, such as from a null candidate, is
    // dropped.
    if (machine_->isFinished() || candidate.empty()) {
        return;
    }
    const Candidate local(candidate, mediaIndex);
    // A candidate whose SDP attribute cannot be formed is dropped rather than handed to any
    // handler.
    if (!local.sdpCandidateAttribute()) {
        return;
    }
    // Handlers are copied under the lock and called outside it, so a handler may add or remove
    // handlers without deadlocking.
    std::vector<CandidateHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, handler] : candidateHandlers_) {
            handlers.push_back(handler);
        }
    }
    for (const auto& handler : handlers) {
        try {
            // A throwing handler is logged, and the remaining handlers still run.
            handler(*this, local);
        } catch (...) {
            Log::error(T::kLogTag, std::string(T::kCandidateHandlerFailed),
                       std::current_exception());
        }
    }
}

void GstPeerConnection::onIceState(int iceState) {
    if (machine_->isFinished()) {
        return;
    }
    // Only checking and failure are acted on here; connected is taken from the peer connection
    // state instead.
    switch (static_cast<GstWebRTCICEConnectionState>(iceState)) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
            machine_->transportChecking();
            break;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
            machine_->fail(makeError(T::kIceFailed));
            break;
        default:
            break;
    }
}

void GstPeerConnection::onTransportState(int webrtcState) {
    if (machine_->isFinished()) {
        return;
    }
    switch (static_cast<GstWebRTCPeerConnectionState>(webrtcState)) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            // Both this and ICE checking call transportChecking, so it may be called twice for one
            // attempt.
            machine_->transportChecking();
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            machine_->transportConnected();
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            machine_->fail(makeError(T::kIceFailed));
            break;
        default:
            break;
    }
}

void GstPeerConnection::onBusError(bool sctp, const std::string& message) {
    if (machine_->isFinished()) {
        return;
    }
    // The existing comment gives why an SCTP error counts as the peer closing; any other pipeline
    // error fails the connection with the element's message appended.
    if (sctp) {
        // The peer ended the SCTP association: it closed, it did not break.
        Log::debug(T::kLogTag, Log::format(T::kPeerClosedAssociation, {message}));
        machine_->closedByPeer();
        return;
    }
    machine_->fail(makeError(std::string(T::kPipelineError) + message));
}

void GstPeerConnection::close() {
    // Closing is the machine's; the pipeline stops through its finishing hook.
    machine_->close();
}

void GstPeerConnection::teardown() {
    // media_ is null when build() threw before creating it. Sending stops before the pipeline
    // stops, so no frame is pushed into a stopping pipeline.
    if (media_) {
        media_->stopSending();
    }
    ElementRef pipeline;
    {
        std::lock_guard lock(mutex_);
        // Moving out under the lock makes teardown stop the pipeline only once; a later call finds
        // null and returns.
        pipeline = std::move(pipeline_);
    }
    if (!pipeline) {
        return;
    }
    // Runs outside mutex_: linkReceivedPad takes that lock on webrtcbin's thread, which this state
    // change may wait for.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (channels_) {
        // Channels are marked closed only by the call that actually stopped the pipeline.
        channels_->markClosed();
    }
}

void GstPeerConnection::setIceServers(std::vector<IceServer> servers) {
    {
        std::lock_guard lock(mutex_);
        iceServers_ = std::move(servers);
    }
    // Applies a copy read back under the lock rather than the stored vector itself.
    applyIceServers(webrtc_.get(), iceServers());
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
    {
        std::lock_guard lock(mutex_);
        // An external id, once set and non-empty, names the connection in logs.
        if (!externalId_.empty()) {
            return externalId_;
        }
    }
    // Until the signalling names the connection after its member, its own tie-breaker (unique,
    // made at creation) tells it apart.
    return tieBreaker();
}

std::string GstPeerConnection::tieBreaker() const {
    return negotiation_->tieBreaker();
}

void GstPeerConnection::setTieBreaker(std::string tieBreaker) {
    negotiation_->setTieBreaker(std::move(tieBreaker));
}

ConnectionState GstPeerConnection::state() const {
    return machine_->state();
}

std::exception_ptr GstPeerConnection::error() const {
    return machine_->error();
}

std::uint64_t GstPeerConnection::addStateChangeHandler(StateHandler handler) {
    return machine_->addStateChangeHandler(std::move(handler));
}

void GstPeerConnection::removeStateChangeHandler(std::uint64_t id) {
    machine_->removeStateChangeHandler(id);
}

std::uint64_t GstPeerConnection::addLocalCandidateHandler(CandidateHandler handler) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only increase, so one is never reused. Removing an unknown id erases
    // nothing.
    const auto id = nextHandlerId_++;
    candidateHandlers_.emplace(id, std::move(handler));
    return id;
}

void GstPeerConnection::removeLocalCandidateHandler(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    candidateHandlers_.erase(id);
}

}  // namespace marv::rtc::gst
