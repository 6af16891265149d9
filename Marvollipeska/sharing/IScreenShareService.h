#pragma once

#include <cstdint>

#include <string>

#include "rtc/EventCallback.h"
#include "rtc/Promise.h"

namespace marv::sharing {

// The conference service that the session driver uses to share one window or the whole desktop
// with the other members of a meeting. One instance lives for the whole process
// (ScreenShareService::shared()) and serves one session after another.
//
// Event slots (filled by the session driver, held strongly by the service). Each slot is
// invoked on the thread that reported the event; receivers hop to the main queue before they
// touch a view.
// - onMessageReceived: two arguments, an empty std::string and a ScreenShareMessage held by value
//   in the std::any, once per remote-control message.
//   Runs on: a media-stack thread (data-channel text; realtime "screen" messages of the manual
//   mode arrive on the main queue).
// - onDisconnect: no arguments, when a peer connection starts failing or closing, after the
//   service has dropped that connection.
//   Runs on: a media-stack thread.
// - onClientConnected: no arguments, each time a peer connection becomes connected.
//   Runs on: a media-stack thread.
// - onConnect: no arguments, once per successful registration with the signalling channel,
//   before any peer connection exists.
//   Runs on: a pubsub worker thread (the manual mode: main queue).
//
// Every accessor and operation may be called from any thread. Asynchronous operations return a
// fresh promise, rejected with the stack's exception on failure; its steps run on the thread that
// settles it.
// Runs on: a media-stack thread or a pubsub worker thread (promise steps; stopLocalMedia's on the
// main queue).
class IScreenShareService {
public:
    virtual ~IScreenShareService() = default;

    virtual rtc::EventCallbackPtr onMessageReceived() const = 0;
    virtual void setOnMessageReceived(rtc::EventCallbackPtr callback) = 0;

    virtual rtc::EventCallbackPtr onDisconnect() const = 0;
    virtual void setOnDisconnect(rtc::EventCallbackPtr callback) = 0;

    virtual rtc::EventCallbackPtr onClientConnected() const = 0;
    virtual void setOnClientConnected(rtc::EventCallbackPtr callback) = 0;

    virtual rtc::EventCallbackPtr onConnect() const = 0;
    virtual void setOnConnect(rtc::EventCallbackPtr callback) = 0;

    // False at creation and after cleanup; nothing sets it true.
    virtual bool isNetworkFailure() const = 0;
    virtual void setIsNetworkFailure(bool value) = 0;

    // Whether the remote side holds control; true at creation. Written from "give-control".
    virtual bool hasControl() const = 0;
    virtual void setHasControl(bool value) = 0;

    // Names the signalling channel; empty at creation and after cleanup.
    virtual std::string sessionId() const = 0;
    virtual void setSessionId(std::string value) = 0;

    // The local user's name; empty at creation and after cleanup.
    virtual std::string username() const = 0;
    virtual void setUsername(std::string value) = 0;

    // Creates and starts the local screen media for one window (isWindow true) or the whole
    // desktop (windowId 0, isWindow false); the scale factors apply to the annotation strokes.
    // Resolves with the started local media (std::shared_ptr<LocalScreenMedia>).
    virtual rtc::PromisePtr startLocalMedia(std::uint32_t windowId, bool isWindow, double scaleX,
                                            double scaleY) = 0;
    // Stops and destroys the local media; resolves with no value, at once when there is none.
    virtual rtc::PromisePtr stopLocalMedia() = 0;
    // Joins the meeting's signalling under sessionId().
    virtual rtc::PromisePtr connect() = 0;
    // Closes every peer connection and leaves the signalling.
    virtual rtc::PromisePtr disconnect() = 0;
    // Builds the STUN and TURN server list from the current TURN settings; every later peer
    // connection takes it. May be called before any session.
    virtual void initIceServers() = 0;
    // Releases the session's media, connections and signalling client; empties onMessageReceived
    // and onDisconnect, keeps onClientConnected and onConnect; resets the session values.
    virtual void cleanup() = 0;
};

}  // namespace marv::sharing
