#pragma once

#include <cstddef>
#include <cstdint>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/ConnectionCollection.h"
#include "rtc/DataChannel.h"
#include "rtc/IceServer.h"
#include "rtc/PeerConnection.h"
#include "sharing/IScreenShareService.h"

namespace marv::sharing {

// What the two conference services share: the interface's stored values and event slots, the
// ICE server list, the session's peer connections with their bound, the session counter, and the
// data channel "screen-share-data" with its receive handler.
//
// The slots are written by the session driver (main thread or web-call result thread) while the
// signalling client and the media stack invoke them on their own threads, so every field of this
// class lives under its own `mutex_`; a derived class guards its own fields with a lock of its
// own. A callback is copied under the lock and invoked outside it: the session driver's
// onDisconnect re-enters the service (disconnect, stopLocalMedia, cleanup) on the same thread.
// Runs on: the signalling client's or the media stack's thread that reports the event (slots).
class ScreenShareServiceBase : public IScreenShareService {
public:
    // At most this many peer connections are open at once: each holds a media pipeline with its
    // threads and sockets, and members are free to announce themselves as often as they like.
    static constexpr std::size_t maxConnections = 16;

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

    // A snapshot of the session's open peer connections.
    std::vector<rtc::PeerConnectionPtr> connectionsSnapshot() const;

    // Text on the data channel becomes a ScreenShareMessage for onMessageReceived (parsed only
    // when the slot is set); binary data is ignored. The services never send on the channel.
    void onDataChannelReceive(const rtc::DataChannelMessage& message);

protected:
    ScreenShareServiceBase() = default;

    // Starts a session (connect): a new session number, a new empty connection collection, and
    // control back with the remote side, as at creation: a viewer that turned control off did so
    // for its own session.
    std::uint64_t beginSession();
    // Ends the session (cleanup): a new session number, so what the session's connections report
    // later goes nowhere; isNetworkFailure false, sessionId and username empty, onMessageReceived
    // and onDisconnect emptied.
    void endSession();
    std::uint64_t currentSession() const;
    bool isCurrentSession(std::uint64_t session) const;

    // Whether one more peer connection may be made; when `maxConnections` are open, false with a
    // log line naming `peer` (outside text: logged as an excerpt).
    bool hasRoomForConnection(std::string_view peer) const;
    // Adds the connection to the session's collection (none before the first connect).
    void addConnection(const rtc::PeerConnectionPtr& connection);
    // Takes the connection out of the collection without reporting anything.
    void dropConnection(rtc::PeerConnection& connection);
    // Empties the collection and returns what it held, for the caller to close outside any lock.
    std::vector<rtc::PeerConnectionPtr> takeConnections();

    // What a peer connection's state change means for the session: Connected raises
    // onClientConnected; Failing or Closing takes the connection out of the collection, then
    // raises onDisconnect; the other states report nothing.
    void reportConnectionState(rtc::PeerConnection& connection);

    // The data channel "screen-share-data" (ordered). What it receives reaches
    // onDataChannelReceive while `session` is the current one; the handler holds the service
    // weakly.
    static rtc::DataChannelPtr makeDataChannel(const std::weak_ptr<ScreenShareServiceBase>& service,
                                               std::uint64_t session);

    // Runs the slot, if set, outside the lock. A remote-control text is parsed only when the
    // slot is set.
    void raiseMessageReceived(const std::string& text);
    void raiseDisconnect();
    void raiseClientConnected();
    void raiseConnect();

private:
    mutable std::mutex mutex_;
    rtc::EventCallbackPtr onMessageReceived_;
    rtc::EventCallbackPtr onDisconnect_;
    rtc::EventCallbackPtr onClientConnected_;
    rtc::EventCallbackPtr onConnect_;
    bool isNetworkFailure_ = false;
    bool hasControl_ = true;
    std::string sessionId_;
    std::string username_;
    std::vector<rtc::IceServer> _iceServers;
    // Null until the first connect.
    std::shared_ptr<rtc::ConnectionCollection> connections;
    // Counts sessions: connect and cleanup start a new one. A connection reports (state changes,
    // received texts, signalling to send) only into the session that made it: a close the service
    // asked for settles later on a media-stack thread, after the next session may have set its
    // slots.
    std::uint64_t session_ = 0;
};

}  // namespace marv::sharing
