#pragma once

#include <cstdint>

#include <memory>
#include <string>

#include "rtc/ConnectionCollection.h"
#include "rtc/DataChannel.h"
#include "rtc/PeerConnection.h"
#include "rtc/Promise.h"
#include "sharing/LocalMediaHolder.h"
#include "sharing/ScreenShareServiceBase.h"

namespace marv::pubsub {
class Client;
class ClientFactory;
class Conference;
struct Member;
}  // namespace marv::pubsub

namespace marv::sharing {

// The conference service of every signalling mode but the manual one: it connects a
// publish/subscribe client to the signalling server with the user's access token, binds the user
// record "user" twice, joins the conference "/" + sessionId, and gives the conference layer one
// peer connection (audio, video, data channel "screen-share-data") per remote member.
//
// Owns the client, the conference layer, the local media and the peer connections; the
// handlers it registers on them hold the service weakly.
// Runs on: a pubsub worker thread (connect's steps, onConnect, onRemoteClient) or a media-stack
// thread (onConnectionStateChange, onDataChannelReceive and the slots they invoke).
class BrindovaScreenShareService : public ScreenShareServiceBase,
                                   public std::enable_shared_from_this<BrindovaScreenShareService> {
public:
    static constexpr const char* kDataChannelLabel = "screen-share-data";
    static constexpr const char* kUserRecordKey = "user";
    // Rejections of connect, bind and joinConference when what they need is missing.
    static constexpr const char* kNoClient = "Not connected to the signalling server.";
    static constexpr const char* kNoClientFactory =
        "No publish/subscribe client factory is installed.";
    static constexpr const char* kNoSessionPayload = "No session payload.";
    // The system-log line of a failed join whose failure carries no description.
    static constexpr const char* kNoDescription = "(no description)";

    // Copies the signalling URL from the settings and installs the stack's system-log provider
    // at level Debug in place of every other provider. Clients are made by the factory.
    explicit BrindovaScreenShareService(std::shared_ptr<pubsub::ClientFactory> clientFactory);
    ~BrindovaScreenShareService() override;

    rtc::PromisePtr startLocalMedia(std::uint32_t windowId, bool isWindow, double scaleX,
                                    double scaleY) override;
    rtc::PromisePtr stopLocalMedia() override;
    rtc::PromisePtr connect() override;
    rtc::PromisePtr disconnect() override;
    void cleanup() override;

    // Binds the record "user" once.
    rtc::PromisePtr bind();
    // Joins the conference "/" + sessionId with the meta object.
    rtc::PromisePtr joinConference();
    // Binds the record "user" twice in a row.
    rtc::PromisePtr bindUserRecord();
    // The peer connection for one remote member, added to the session's connections.
    rtc::PeerConnectionPtr createConnection();
    // Closes every peer connection of the session and starts a new, empty collection.
    void closeConnections();

    // The conference layer's request for a peer connection for a remote member.
    rtc::PeerConnectionPtr onRemoteClient(const pubsub::Member& member);
    void onDataChannelReceive(const rtc::DataChannelMessage& message);
    void onConnectionStateChange(rtc::PeerConnection& connection);

    // A snapshot of the session's peer connections.
    std::vector<rtc::PeerConnectionPtr> connectionsSnapshot() const;
    const std::string& tessalineServerUrl() const { return _tessalineServerUrl; }

private:
    const std::shared_ptr<pubsub::ClientFactory> clientFactory_;
    std::shared_ptr<pubsub::Client> _client;
    // The conference layer of the last join; it keeps `_client` alive too.
    std::shared_ptr<pubsub::Conference> conference_;
    // The local media and its layout manager.
    const std::shared_ptr<LocalMediaHolder> localMedia_ = std::make_shared<LocalMediaHolder>();
    const std::string _tessalineServerUrl;
    std::shared_ptr<rtc::ConnectionCollection> connections;
};

}  // namespace marv::sharing
