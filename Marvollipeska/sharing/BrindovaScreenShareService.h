#pragma once

#include <cstdint>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
// peer connection (audio, video, data channel "screen-share-data") per remote member, at most
// `maxConnections` at once.
//
// Owns the client, the conference layer, the local media and the peer connections; the
// handlers it registers on them hold the service weakly.
// Runs on: a pubsub worker thread (connect's steps, onConnect, onRemoteClient) or a media-stack
// thread (onConnectionStateChange, onDataChannelReceive and the slots they invoke).
class BrindovaScreenShareService : public ScreenShareServiceBase,
                                   public std::enable_shared_from_this<BrindovaScreenShareService> {
public:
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
    // The peer connection for one remote member, added to the session's connections; none while
    // `maxConnections` are open.
    rtc::PeerConnectionPtr createConnection();
    // Closes every peer connection of the session and starts a new, empty collection.
    void closeConnections();

    // The conference layer's request for a peer connection for a remote member; none while
    // `maxConnections` are open.
    rtc::PeerConnectionPtr onRemoteClient(const pubsub::Member& member);
    void onConnectionStateChange(rtc::PeerConnection& connection);

private:
    // The connection for `peer` (named in a refusal's log line), or none while
    // `maxConnections` are open.
    rtc::PeerConnectionPtr makeConnection(std::string_view peer);

    const std::shared_ptr<pubsub::ClientFactory> clientFactory_;
    // Guards `_client` and `conference_`.
    mutable std::mutex mutex_;
    std::shared_ptr<pubsub::Client> _client;
    // The conference layer of the last join; it keeps `_client` alive too.
    std::shared_ptr<pubsub::Conference> conference_;
    // The local media and its layout manager.
    const std::shared_ptr<LocalMediaHolder> localMedia_ = std::make_shared<LocalMediaHolder>();
    const std::string _tessalineServerUrl;
};

}  // namespace marv::sharing
