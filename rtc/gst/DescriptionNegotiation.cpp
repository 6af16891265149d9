/*
 * Drives webrtcbin's offer, answer and description signals through GstPromise callbacks and turns
 * their replies into rtc Promises settled on the EventQueue. create and apply each allocate a
 * Context with a weak reference to this object and pass it to the GstPromise change function; the
 * promise's destroy notify frees it. The change function reads the reply on webrtcbin's thread and
 * posts the settlement to the queue. A successful apply records the description through applied,
 * and the first remote one releases the candidates addCandidate held back. Cached state sits under
 * mutex_, and webrtcbin is always called outside that lock.
 */
#include "rtc/gst/DescriptionNegotiation.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <utility>

#include "rtc/ConnectionTexts.h"
#include "rtc/Exception.h"
#include "rtc/PeerConnection.h"
#include "rtc/gst/GstGlue.h"
#include "rtc/gst/SdpOrigin.h"

namespace marv::rtc::gst {

namespace T = ConnectionTexts;

namespace {

std::exception_ptr makeError(std::string_view message) {
    return std::make_exception_ptr(Exception(std::string(message)));
}

// With no reply error, which is the case when the negotiation is gone, the closed-connection text
// follows the prefix.
std::exception_ptr refused(const std::optional<std::string>& error) {
    return makeError(std::string(T::kDescriptionFailed) +
                     error.value_or(std::string(T::kConnectionClosed)));
}

// Reads a GError from a promise reply, if webrtcbin put one there.
std::optional<std::string> replyError(const GstStructure* reply) {
    // A null reply, passed when the promise was not replied to, counts as a closed connection.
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

// Takes a reference on the element, released in the destructor, and starts with a freshly
// generated tie-breaker.
DescriptionNegotiation::DescriptionNegotiation(EventQueue& queue, GstElement* webrtc,
                                               RemoteHook onRemote)
    : queue_(queue),
      webrtc_(GST_ELEMENT(gst_object_ref(webrtc))),
      onRemote_(std::move(onRemote)),
      tieBreaker_(newTieBreaker()) {}

DescriptionNegotiation::~DescriptionNegotiation() {
    gst_object_unref(webrtc_);
}

std::string DescriptionNegotiation::tieBreaker() const {
    std::lock_guard lock(mutex_);
    return tieBreaker_;
}

void DescriptionNegotiation::setTieBreaker(std::string tieBreaker) {
    std::lock_guard lock(mutex_);
    tieBreaker_ = std::move(tieBreaker);
}

std::optional<SessionDescription> DescriptionNegotiation::localDescription() const {
    std::lock_guard lock(mutex_);
    return localDescription_;
}

std::optional<SessionDescription> DescriptionNegotiation::remoteDescription() const {
    std::lock_guard lock(mutex_);
    return remoteDescription_;
}

PromisePtr DescriptionNegotiation::create(bool offer) {
    auto promise = Promise::create();
    struct Context {
        EventQueue& queue;
        std::weak_ptr<DescriptionNegotiation> negotiation;
        PromisePtr promise;
        bool offer;
    };
    // Called only after the Context is filled in, so the callback thread sees complete fields.
    auto* context = new Context{queue_, weak_from_this(), promise, offer};
    handOver(context);
    GstPromise* gstPromise = gst_promise_new_with_change_func(
        +[](GstPromise* p, gpointer data) {
            const HandOverScope use(data);
            guarded([&] {
                auto* c = static_cast<Context*>(data);
                // The change function runs once the promise is no longer pending, so this wait
                // does not block; any result other than REPLIED becomes a null reply.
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
                // Error and SDP are copied into the task because the Context is freed with the
                // GstPromise, possibly before the queue runs this.
                c->queue.post([weak = c->negotiation, promise = c->promise, error, sdp,
                               isOffer = c->offer] {
                    auto self = weak.lock();
                    // If the negotiation is gone while error is empty, refused falls back to the
                    // closed-connection text.
                    if (error || !self) {
                        promise->reject(refused(error));
                        return;
                    }
                    // The tie-breaker is read when the promise settles, so a setTieBreaker made
                    // before that point shows up in the description.
                    promise->resolve(SessionDescription(isOffer ? SessionDescription::Type::Offer
                                                                : SessionDescription::Type::Answer,
                                                        rewriteOrigin(sdp), self->tieBreaker()));
                });
            });
        },
        context,
        +[](gpointer data) {
            takeOver(data);
            delete static_cast<Context*>(data);
        });
    // Our GstPromise reference is dropped right after the emit; the Context lives until the
    // promise is finalized.
    g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, gstPromise);
    gst_promise_unref(gstPromise);
    return promise;
}

PromisePtr DescriptionNegotiation::apply(const SessionDescription& description, bool local) {
    auto promise = Promise::create();
    // A description without SDP, with SDP that fails to parse, or with no media sections is
    // rejected at once and never reaches webrtcbin.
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
    // The hook sees only remote descriptions, and only after parsing has succeeded.
    if (!local && onRemote_) {
        onRemote_(*description.sdp(), description.isOffer());
    }
    // A description without a type is an answer, as the signalling reads it.
    const auto type =
        description.isOffer() ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
    // The session description takes ownership of sdp, so freeing gstDescription after the emit
    // also frees the parsed message.
    GstWebRTCSessionDescription* gstDescription = gst_webrtc_session_description_new(type, sdp);

    struct Context {
        EventQueue& queue;
        std::weak_ptr<DescriptionNegotiation> negotiation;
        PromisePtr promise;
        SessionDescription description;
        bool local;
    };
    // The description is copied into the Context so that applied can record it after webrtcbin
    // replies.
    auto* context = new Context{queue_, weak_from_this(), promise, description, local};
    handOver(context);
    GstPromise* gstPromise = gst_promise_new_with_change_func(
        +[](GstPromise* p, gpointer data) {
            const HandOverScope use(data);
            guarded([&] {
                auto* c = static_cast<Context*>(data);
                // webrtcbin replies with an empty structure or none on success.
                std::optional<std::string> error;
                // A REPLIED promise with no structure counts as success; only a structure carrying
                // an error fails.
                if (gst_promise_wait(p) != GST_PROMISE_RESULT_REPLIED) {
                    error = std::string(T::kConnectionClosed);
                } else if (const GstStructure* reply = gst_promise_get_reply(p)) {
                    error = replyError(reply);
                }
                c->queue.post([weak = c->negotiation, promise = c->promise,
                               description = c->description, local = c->local, error] {
                    auto self = weak.lock();
                    if (error || !self) {
                        promise->reject(refused(error));
                        return;
                    }
                    // applied runs before resolve, so when the promise resolves, the description
                    // is already visible through the getters.
                    self->applied(description, local);
                    promise->resolve();
                });
            });
        },
        context,
        +[](gpointer data) {
            takeOver(data);
            delete static_cast<Context*>(data);
        });
    g_signal_emit_by_name(webrtc_, local ? "set-local-description" : "set-remote-description",
                          gstDescription, gstPromise);
    gst_promise_unref(gstPromise);
    gst_webrtc_session_description_free(gstDescription);
    return promise;
}

// A local description is only recorded. A remote one sets the flag and takes the held candidates
// out under the lock, then hands them to webrtcbin outside it in arrival order.
void DescriptionNegotiation::applied(const SessionDescription& description, bool local) {
    std::vector<Candidate> pending;
    {
        std::lock_guard lock(mutex_);
        (local ? localDescription_ : remoteDescription_) = description;
        if (local) {
            return;
        }
        remoteDescriptionApplied_ = true;
        pending.swap(pendingCandidates_);
    }
    for (const auto& candidate : pending) {
        addToWebrtcbin(candidate);
    }
}

// Before the remote description, at most 64 candidates are held and the 65th is rejected; after
// it, each candidate goes straight to webrtcbin with no limit.
PromisePtr DescriptionNegotiation::addCandidate(const Candidate& candidate) {
    auto promise = Promise::create();
    if (!candidate.sdpCandidateAttribute()) {
        // An end-of-candidates marker or an attribute of another kind: nothing to apply.
        promise->resolve();
        return promise;
    }
    bool applyNow = false;
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        if (remoteDescriptionApplied_) {
            applyNow = true;
        } else if (pendingCandidates_.size() < maxPendingCandidates) {
            pendingCandidates_.push_back(candidate);
            held = true;
        }
    }
    if (!applyNow && !held) {
        promise->reject(makeError(T::kTooManyPendingCandidates));
        return promise;
    }
    if (applyNow) {
        addToWebrtcbin(candidate);
    }
    promise->resolve();
    return promise;
}

// The media index is narrowed to guint. For an attribute "a=candidate:1 …", webrtcbin receives
// "candidate:1 …".
void DescriptionNegotiation::addToWebrtcbin(const Candidate& candidate) {
    // webrtcbin takes the attribute without its "a=" prefix.
    const std::string text = candidate.sdpCandidateAttribute()->substr(2);
    g_signal_emit_by_name(webrtc_, "add-ice-candidate",
                          static_cast<guint>(candidate.sdpMediaIndex()), text.c_str());
}

}  // namespace marv::rtc::gst
