#pragma once

#include <cstdint>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/ConnectionCollection.h"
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
    static constexpr const char* kDataChannelLabel = "screen-share-data";
    // What turns the session channel's name into its presence channel's name.
    static constexpr const char* kPresenceSuffix = "/pres";
    // The rejection of connect without a session payload, as the other service words it.
    static constexpr const char* kNoSessionPayload = "No session payload.";
    static constexpr const char* kOfferTag = "offer";
    static constexpr const char* kAnswerTag = "answer";
    static constexpr const char* kCandidateTag = "candidate";
    static constexpr const char* kScreenTag = "screen";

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

    rtc::PeerConnectionPtr createOfferConnection(const BindUser& user, const std::string& clientId,
                                                 const std::string& role);
    rtc::PeerConnectionPtr createAnswerConnection(const AblyMessage& message,
                                                  const std::string& clientId,
                                                  const std::string& role);
    std::shared_ptr<rtc::DataStream> createDataStream();
    // The newest connection made for the message's sender, or null.
    rtc::PeerConnectionPtr findConnection(const PeerMessage& message) const;
    // Closes every live connection (each leaves `connections` on its own state change) and
    // forgets which peer each connection served.
    void closeConnections();

    rtc::PromisePtr disconnect() override;
    void cleanup() override;

    void onConnectionStateChange(rtc::PeerConnection& connection);
    void onDataChannelReceive(const rtc::DataChannelMessage& message);
    void onDataChannelStateChange(rtc::DataChannel& channel);

    // Snapshots, for the session driver's diagnostics and the tests.
    std::optional<std::string> clientId() const;
    std::shared_ptr<AblyClient> client() const;
    std::vector<rtc::PeerConnectionPtr> connectionsSnapshot() const;
    std::vector<rtc::DataChannelPtr> channelsSnapshot() const;
    std::vector<PeerOfferConnection> peerOfferConnections() const;

private:
    struct ClientEvents;

    // A connection with the video and data streams, the ICE servers and the external identifier,
    // added to `connections`, whose local candidates go to `to`. Its handlers hold the service
    // weakly and act only while `session` lasts.
    rtc::PeerConnectionPtr makeConnection(std::uint64_t session, const std::string& clientId,
                                          const std::string& to, const std::string& role);
    std::shared_ptr<rtc::DataStream> makeDataStream(std::uint64_t session);
    // Once `created` gives a description: sets it as the connection's local description, then
    // sends it to `to` under `tag`.
    void sendLocalDescription(std::uint64_t session, const rtc::PeerConnectionPtr& connection,
                              const rtc::PromisePtr& created, const char* tag,
                              const std::string& clientId, const std::string& to,
                              const std::string& role);
    void handleOffer(const AblyMessage& message);
    // Publishes one signalling message of `session` on `sessionId`; dropped without a wrapper or
    // once that session has ended.
    void send(std::uint64_t session, const char* tag, const std::string& clientId, std::string data,
              const std::string& toClientId, const std::string& role);
    std::uint64_t currentSession() const;
    bool isCurrentSession(std::uint64_t session) const;

    std::shared_ptr<AblyClient> _client;
    // The delegate of `_client`: its events reach the service only while the session that made
    // the wrapper lasts. The wrapper holds it weakly; held here for as long as the wrapper is.
    std::shared_ptr<AblyClientDelegate> clientEvents_;
    // The local media and its layout manager.
    const std::shared_ptr<LocalMediaHolder> localMedia_ = std::make_shared<LocalMediaHolder>();
    std::shared_ptr<rtc::DataChannelCollection> channels;
    std::optional<std::string> clientId_;
    // Null until the first connect.
    std::shared_ptr<rtc::ConnectionCollection> connections;
    std::vector<PeerOfferConnection> sessionPeerOfferConnections;
    // Own offering connections closed because the peer's crossing offer won: the exchange goes
    // on in the answering connection, so their end is not the session's and reports nothing.
    std::vector<std::weak_ptr<rtc::PeerConnection>> superseded_;
    // Counts sessions: connect and cleanup start a new one. A connection reports (state changes,
    // channel states, received texts, candidates and descriptions to send) only into the session
    // that made it: a close the service asked for settles later on a media-stack thread, and
    // cleanup leaves connections open, so their events may come after the next connect.
    std::uint64_t session_ = 0;
};

}  // namespace marv::sharing
