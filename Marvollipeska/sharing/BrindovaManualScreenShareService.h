#pragma once

#include <cstdint>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/DataChannel.h"
#include "rtc/DataChannelCollection.h"
#include "rtc/DataStream.h"
#include "rtc/PeerConnection.h"
#include "sharing/AblyClientDelegate.h"
#include "sharing/LocalMediaHolder.h"
#include "sharing/ScreenShareServiceBase.h"

namespace marv::sharing {

class AblyClient;

// The conference service of signalling mode 15: no conference server. It joins the realtime
// messaging service on the channel `sessionId` through an AblyClient, announces the user in
// that channel's presence set, and exchanges offer, answer and candidates with each remote peer
// itself, as PeerMessages addressed by signalling client identifiers (upper-case UUID texts, one
// new per connect). Per peer one connection with a video stream and the data channel
// "screen-share-data", no audio. Remote-control texts arrive on the data channel and, tagged
// "screen", on the realtime channel.
//
// Of two crossing offers the one carrying the smaller tie-breaker is answered: the side whose
// own connection has the greater tie-breaker closes it and answers, the other ignores the offer.
// Only an own offer still unanswered is given up silently that way; a connection that an offer
// closes once it was answered or connected reports its end like any other.
//
// Signalling (offer, answer, candidate) is taken only from members that entered the presence set
// of this connect; at most `maxConnections` peer connections are open at once.
//
// Owns the wrapper, the local media and the peer connections; the handlers it registers on
// them hold it weakly. Must be made through std::make_shared (the handlers need weak_from_this).
// Runs on: main queue (the AblyClientDelegate methods and what they invoke: onConnect, "screen"
// messages) or a media-stack thread (connection and data-channel handlers, promise steps that
// send the offer and the answer).
class BrindovaManualScreenShareService
    : public ScreenShareServiceBase,
      public AblyClientDelegate,
      public std::enable_shared_from_this<BrindovaManualScreenShareService> {
public:
    // One peer connection made by this service and the remote peer's client identifier.
    class PeerOfferConnection {
    public:
        std::optional<std::string> ClientId;
        rtc::PeerConnectionPtr Connection;
    };

    BrindovaManualScreenShareService();
    ~BrindovaManualScreenShareService() override;

    rtc::PromisePtr startLocalMedia(std::uint32_t windowId, bool isWindow, double scaleX,
                                    double scaleY) override;
    rtc::PromisePtr stopLocalMedia() override;

    void connected() override;
    void failed() override;
    void receiveCallbackWithMessage(const AblyMessage& message) override;
    void userJoinCallbackWithUser(const AblyJoin& join) override;
    void userLeaveCallbackWithUser(const AblyLeave& leave) override;
    void userExistsCallbackWithUser(const AblyJoin& join) override;

    // Resolves at once: the realtime token, the connection and every peer come later. Rejects
    // only without a session payload.
    rtc::PromisePtr connect() override;

    // Both return none while `maxConnections` are open.
    rtc::PeerConnectionPtr createOfferConnection(const BindUser& user, const std::string& clientId,
                                                 const std::string& role);
    rtc::PeerConnectionPtr createAnswerConnection(const AblyMessage& message,
                                                  const std::string& clientId,
                                                  const std::string& role);
    std::shared_ptr<rtc::DataStream> createDataStream();
    // The newest connection made for the message's sender, or null.
    rtc::PeerConnectionPtr findConnection(const PeerMessage& message) const;
    // Closes every open connection (each leaves the collection on its own state change) and
    // forgets which peer each connection served.
    void closeConnections();

    rtc::PromisePtr disconnect() override;
    void cleanup() override;

    void onConnectionStateChange(rtc::PeerConnection& connection);
    void onDataChannelStateChange(rtc::DataChannel& channel);

    // This connect's signalling client identifier (none before the first connect).
    std::optional<std::string> clientId() const;
    // Snapshots of the session's wrapper, connected data channels and connection records.
    std::shared_ptr<AblyClient> client() const;
    std::vector<rtc::DataChannelPtr> channelsSnapshot() const;
    std::vector<PeerOfferConnection> peerOfferConnections() const;

private:
    struct ClientEvents;

    // Whether the member with this signalling client identifier entered the presence set of
    // this connect.
    bool isAnnounced(const std::string& clientId) const;
    void announce(const std::string& clientId);
    // A connection with the video and data streams, the ICE servers and the external identifier,
    // added to the session's collection, whose local candidates go to `to`; none while
    // `maxConnections` are open. Its handlers hold the service weakly and act only while
    // `session` lasts.
    rtc::PeerConnectionPtr makeConnection(std::uint64_t session, const std::string& clientId,
                                          const std::string& to, const std::string& role);
    std::shared_ptr<rtc::DataStream> makeDataStream(std::uint64_t session);
    // Once `created` gives a description: sets it as the connection's local description, then
    // sends it to `to` under `tag`.
    void sendLocalDescription(std::uint64_t session, const rtc::PeerConnectionPtr& connection,
                              const rtc::PromisePtr& created, std::string_view tag,
                              const std::string& clientId, const std::string& to,
                              const std::string& role);
    void handleOffer(const AblyMessage& message);
    // Publishes one signalling message of `session` on `sessionId`; dropped without a wrapper or
    // once that session has ended.
    void send(std::uint64_t session, std::string_view tag, const std::string& clientId,
              std::string data, const std::string& toClientId, const std::string& role);

    // Guards every field below but the constant `localMedia_`.
    mutable std::mutex mutex_;
    std::shared_ptr<AblyClient> _client;
    // The delegate of `_client`: its events reach the service only while the session that made
    // the wrapper lasts. The wrapper holds it weakly; held here for as long as the wrapper is.
    std::shared_ptr<AblyClientDelegate> clientEvents_;
    // The local media and its layout manager.
    const std::shared_ptr<LocalMediaHolder> localMedia_ = std::make_shared<LocalMediaHolder>();
    std::shared_ptr<rtc::DataChannelCollection> channels;
    std::optional<std::string> clientId_;
    std::vector<PeerOfferConnection> sessionPeerOfferConnections;
    // Own offering connections: while one still waits for its answer, a crossing offer that wins
    // the tie-break supersedes it silently.
    std::vector<std::weak_ptr<rtc::PeerConnection>> offering_;
    // Own offering connections closed because the peer's crossing offer won: the exchange goes
    // on in the answering connection, so their end is not the session's and reports nothing.
    std::vector<std::weak_ptr<rtc::PeerConnection>> superseded_;
    // The signalling client identifiers (`mhistory`) of the members that entered the presence
    // set since this connect; bounded, since every presence event may name a new one.
    std::set<std::string> announced_;
};

}  // namespace marv::sharing
