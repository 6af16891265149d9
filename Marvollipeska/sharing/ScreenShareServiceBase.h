#pragma once

#include <cstdint>

#include <mutex>
#include <string>
#include <vector>

#include "rtc/ConnectionCollection.h"
#include "rtc/IceServer.h"
#include "rtc/PeerConnection.h"
#include "sharing/IScreenShareService.h"

namespace marv::sharing {

class ScreenShareMessage;

// What the two conference services share: the interface's stored values and event slots, the
// ICE server list, and the one lock per service.
//
// The slots are written by the session driver (main thread or web-call result thread) while the
// signalling client and the media stack invoke them on their own threads, so every value lives
// under `mutex_`. A callback is copied under the lock and invoked outside it: the session driver's
// onDisconnect re-enters the service (disconnect, stopLocalMedia, cleanup) on the same thread.
// Runs on: the signalling client's or the media stack's thread that reports the event (slots).
class ScreenShareServiceBase : public IScreenShareService {
public:
    rtc::EventCallbackPtr onMessageReceived() const override;
    void setOnMessageReceived(rtc::EventCallbackPtr callback) override;
    rtc::EventCallbackPtr onDisconnect() const override;
    void setOnDisconnect(rtc::EventCallbackPtr callback) override;
    rtc::EventCallbackPtr onClientConnected() const override;
    void setOnClientConnected(rtc::EventCallbackPtr callback) override;
    rtc::EventCallbackPtr onConnect() const override;
    void setOnConnect(rtc::EventCallbackPtr callback) override;

    bool isNetworkFailure() const override;
    void setIsNetworkFailure(bool value) override;
    bool hasControl() const override;
    void setHasControl(bool value) override;
    std::string sessionId() const override;
    void setSessionId(std::string value) override;
    std::string username() const override;
    void setUsername(std::string value) override;

    // STUN "stun:" + TURN host + ":3478" without credentials, then TURN "turn:" + TURN host +
    // ":443" with the TURN user name and password, read from the settings at the call.
    void initIceServers() override;
    // The list that the next peer connection takes.
    std::vector<rtc::IceServer> iceServers() const;

protected:
    ScreenShareServiceBase() = default;

    // Runs the slot, if set, outside the lock. A remote-control text is parsed only when the
    // slot is set.
    void raiseMessageReceived(const std::string& text);
    void raiseDisconnect();
    void raiseClientConnected();
    void raiseConnect();

    // What a peer connection's state change means for the session: Connected raises
    // onClientConnected; Failing or Closing takes the connection out of `connections` (it may
    // be null), then raises onDisconnect; the other states report nothing.
    void reportConnectionState(rtc::PeerConnection& connection,
                               const std::shared_ptr<rtc::ConnectionCollection>& connections);

    // The session values that cleanup resets: isNetworkFailure false, sessionId and username
    // empty, onMessageReceived and onDisconnect emptied. Call with `mutex_` held.
    void resetSessionValuesLocked();

    // Guards every field of the service, the derived class's included.
    mutable std::mutex mutex_;

private:
    rtc::EventCallbackPtr onMessageReceived_;
    rtc::EventCallbackPtr onDisconnect_;
    rtc::EventCallbackPtr onClientConnected_;
    rtc::EventCallbackPtr onConnect_;
    bool isNetworkFailure_ = false;
    bool hasControl_ = true;
    std::string sessionId_;
    std::string username_;
    std::vector<rtc::IceServer> _iceServers;
};

}  // namespace marv::sharing
