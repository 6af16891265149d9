#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/AblyDelegate.h"
#include "realtime/RealtimeClient.h"
#include "realtime/RealtimeClientFactory.h"
#include "sharing/AblyClientDelegate.h"
#include "sharing/BindUser.h"
#include "sharing/PeerMessage.h"

namespace marv::sharing {

// The program's connection to the realtime messaging service: fetches a realtime token from the
// back end, opens a realtime client with it, listens on a session channel and on its presence
// channel (the session channel's name + `presenceStr`), enters the own user record there when
// another member shows up, publishes signalling messages, and reports to its delegate.
//
// Ownership: the owner holds the wrapper; the wrapper holds at most one realtime client; that
// client's listeners hold the wrapper until close(), so a wrapper dropped without close() keeps
// its connection and keeps reporting while its delegate exists, and a closed one is freed with
// its client once the owner lets go. A client that a newer one replaces is closed first.
// close() also ends every token request still pending: a token that arrives after it opens
// nothing and reports nothing.
// Every operation may be called from any thread.
// Runs on: main queue (every delegate call but `failed` after a token request), HTTP worker
// thread (`failed` after a failed token request).
class AblyClient : public backend::AblyDelegate, public std::enable_shared_from_this<AblyClient> {
public:
    // The name of every message the wrapper publishes.
    static constexpr const char* kPublishName = "publish";

    AblyClient(std::optional<std::string> token, std::string presenceStr);
    ~AblyClient() override;

    // Where realtime clients come from; the program entry installs the WebSocket factory. Without
    // one a token result reports `failed`.
    static void installClientFactory(std::shared_ptr<realtime::RealtimeClientFactory> factory);
    static std::shared_ptr<realtime::RealtimeClientFactory> clientFactory();
    // Where realtime clients connect: empty (the default) for the service's own endpoint with its
    // fallback hosts, or an endpoint setting "wss://host[:port]" / "ws://host[:port]" for a
    // local service. A malformed setting makes the client fail on connect.
    static void setRealtimeEndpoint(std::string endpoint);
    static std::string realtimeEndpoint();

    std::weak_ptr<AblyClientDelegate> delegate() const;
    void setDelegate(std::weak_ptr<AblyClientDelegate> delegate);
    // The realtime client of the latest successful token request, if any.
    std::shared_ptr<realtime::RealtimeClient> client() const;
    const std::optional<std::string>& token() const { return token_; }
    const std::string& presenceStr() const { return presenceStr_; }

    // Closes and drops the current realtime client, then asks the back end for a realtime token
    // for the meeting with this wrapper's token. Its result goes through didFinishGetAbly unless
    // close() comes first.
    void connect(const std::string& meetingId);
    // The token result: opens a realtime client with the realtime token.
    // Runs on: HTTP worker thread.
    void didFinishGetAbly(std::shared_ptr<backend::GetAblyResult> result) override;
    // Listens for every message of `channel` and for the presence events of `channel` +
    // `presenceStr`, as member `clientId` announcing `user`. Nothing without a realtime client.
    // Listeners are registered once per realtime client and channel; a repeated call only
    // updates the member and record that later presence events enter.
    void subscribe(const std::string& channel, const std::string& clientId, const BindUser& user);
    // Publishes one message named "publish" whose data is the message's dictionary form. False,
    // and nothing sent, without a realtime client; true when the client took it (it queues the
    // message until connected). Whether the service accepted it is not observed.
    bool publish(const PeerMessage& message, const std::string& channel);
    // Closes the current realtime client's connection, if any (the client stays held), and
    // drops the token requests still pending.
    void close();

private:
    struct Subscription;
    struct Keeper;
    struct TokenRequest;

    // A token result; `request` is null for a result handed in directly, else the request it
    // answers, which counts only while it is still pending.
    void openClient(const std::shared_ptr<backend::GetAblyResult>& result,
                    const TokenRequest* request);
    // Takes the request out of the pending ones; false when close() has ended it.
    bool takePendingLocked(const TokenRequest* request, std::shared_ptr<TokenRequest>& taken);

    void onConnectionStateChange(const realtime::ConnectionStateChange& change);
    void onMessage(const Subscription& subscription, const realtime::Message& message);
    void onPresence(const std::shared_ptr<Subscription>& subscription,
                    const realtime::PresenceMessage& event);
    void onMembers(const Subscription& subscription,
                   const std::vector<realtime::PresenceMessage>& members);

    const std::optional<std::string> token_;
    const std::string presenceStr_;
    mutable std::mutex mutex_;
    std::weak_ptr<AblyClientDelegate> delegate_;
    std::shared_ptr<realtime::RealtimeClient> client_;
    // What `client_`'s listeners hold of this wrapper.
    std::shared_ptr<Keeper> keeper_;
    // Token requests sent and not yet answered; close() empties it. Each is the request's
    // delegate, which the web call holds only weakly: a request dropped here reports nothing.
    std::vector<std::shared_ptr<TokenRequest>> pendingTokens_;
    // The subscriptions made on `client_`; emptied when the client is replaced.
    std::vector<std::shared_ptr<Subscription>> subscriptions_;
};

}  // namespace marv::sharing
