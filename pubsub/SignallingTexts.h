/*
 * Holds the publish/subscribe signalling texts as header-only constants, plus a format helper that
 * fills numbered placeholders. Each constant is an inline constexpr string_view, so every
 * translation unit that includes the header shares one definition and no string is built at
 * start-up. Callers that need a std::string, such as log calls, convert or format at the point of
 * use. Changing a wire-name value changes what goes out on the network, while the log and error
 * texts can be reworded freely as long as their placeholders stay in order.
 */
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "rtc/Log.h"

// The fixed texts of the publish/subscribe signalling: wire names that peers and the server
// depend on, and the log and error texts. "{0}"... are filled in order. Names, placeholders and
// grouping follow docs/texts.md.
namespace marv::pubsub::texts {

// Tag passed to rtc::Log for this module's lines; the worker scheduler uses it for its
// task-failure errors.
inline constexpr std::string_view kLogTag = "pubsub";

// Bayeux channels and values.
inline constexpr std::string_view kHandshakeChannel = "/meta/handshake";
// The handshake, connect, disconnect and subscribe names are Bayeux meta channels, and the server
// routes by these exact strings.
inline constexpr std::string_view kConnectChannel = "/meta/connect";
inline constexpr std::string_view kDisconnectChannel = "/meta/disconnect";
inline constexpr std::string_view kBindChannel = "/meta/bind";
inline constexpr std::string_view kSubscribeChannel = "/meta/subscribe";
inline constexpr std::string_view kSubscribersPrefix = "/zorv/subscribers";
// Bayeux connection-type and protocol-version values, compared by the server as they stand.
inline constexpr std::string_view kLongPolling = "long-polling";
inline constexpr std::string_view kVersion = "1.0";

// Extension members.
inline constexpr std::string_view kExtMeta = "zorv.meta";
inline constexpr std::string_view kExtTag = "zorv.tag";
inline constexpr std::string_view kExtSessionId = "zorv.sessionId";
inline constexpr std::string_view kExtAck = "zorv.ack";
inline constexpr std::string_view kExtTimeout = "zorv.timeout";
inline constexpr std::string_view kExtLastClientId = "zorv.lcid";
inline constexpr std::string_view kExtLastSessionId = "zorv.lsid";
inline constexpr std::string_view kExtPublishing = "zorv.publishing";
inline constexpr std::string_view kExtSubscribers = "zorv.subscribers";

// Conference names.
inline constexpr std::string_view kNickname = "zorv.brindova.tessaline";
// The first part of an instance channel. For example, channel "/room" and instance "abc" give
// "/zorv.brindova.tessaline.instance/room/abc".
inline constexpr std::string_view kInstanceChannelPrefix = "/zorv.brindova.tessaline.instance";
inline constexpr std::string_view kUserIdKeyPrefix = "zorv.chat.userId";
inline constexpr std::string_view kNicknameKeyPrefix = "zorv.chat.userNickname";
inline constexpr std::string_view kJoinTag = "zorv.brindova.tessaline";
// kOfferAnswerTag and kCandidateTag both begin with kJoinTag's text, so telling them apart needs a
// whole-string comparison, not a prefix test.
inline constexpr std::string_view kOfferAnswerTag = "zorv.brindova.tessaline.offeranswer";
inline constexpr std::string_view kCandidateTag = "zorv.brindova.tessaline.candidate";

// Client errors.
inline constexpr std::string_view kNoConnectionType =
    "Could not negotiate a connection type with the server.";
inline constexpr std::string_view kHandshakeNotSuccessful = "The handshake was not successful.";

inline constexpr std::string_view kNeedsHttpAndScheduler =
    "BayeuxClient needs an HTTP client and a scheduler.";
inline constexpr std::string_view kNotConnected = "The client is not connected.";
inline constexpr std::string_view kDisconnected = "The client disconnected.";
// "{0}" is a channel name.
inline constexpr std::string_view kNoAnswer = "The server did not answer {0}.";
inline constexpr std::string_view kMetaNotJson = "The meta object is not JSON.";
inline constexpr std::string_view kPublishedDataNotJson = "The data published on {0} is not JSON.";
inline constexpr std::string_view kRecordNotJson = "The value of record \"{0}\" is not JSON.";

// Conference errors.
inline constexpr std::string_view kNeedsClient = "A conference needs a client.";
inline constexpr std::string_view kJoinsOnce = "A conference object joins once.";
// The square brackets are literal text around the filled-in {0}.
inline constexpr std::string_view kJoinBindFailed =
    "Join failed (subscribe succeeded, but bind failed [{0}]).";
inline constexpr std::string_view kSubscribersMissing =
    "Subscribed clients could not be parsed. Is the server missing a reference to the "
    "Subscribers extension?";

// Client log lines.
inline constexpr std::string_view kActionFailed = "A client action failed: {0}";
inline constexpr std::string_view kActionFailedUnknown = "A client action failed.";
inline constexpr std::string_view kWorkerTaskFailed = "Worker task failed: {0}";
inline constexpr std::string_view kWorkerTaskFailedUnknown = "Worker task failed.";
inline constexpr std::string_view kDroppedReplyElement =
    "Dropped a reply element that is not an object.";
inline constexpr std::string_view kHandshakeRefused = "The server refused the handshake: {0}";
// Two placeholders, filled in order. For example, {"timeout", "500"} gives "Handshake failed
// (timeout); retrying in 500 ms."
inline constexpr std::string_view kHandshakeRetry = "Handshake failed ({0}); retrying in {1} ms.";
inline constexpr std::string_view kDroppedPollElement =
    "Dropped a poll element that is not an object.";
inline constexpr std::string_view kDroppedPollMessage = "Dropped an unexpected message on a poll.";
inline constexpr std::string_view kStreamBroke = "The long-poll stream broke: {0}";
// Lower case with a closing period and no placeholder, so it reads as the end of a sentence. As
// kStreamBroke's {0} it gives "The long-poll stream broke: the server refused the poll."
inline constexpr std::string_view kPollRefused = "the server refused the poll.";
inline constexpr std::string_view kLostWithStream =
    "Lost {0} bound record sets and subscriptions with the stream.";
inline constexpr std::string_view kBindFailed = "Bind failed: {0}";
inline constexpr std::string_view kSubscribeFailed = "Subscribe failed: {0}";
inline constexpr std::string_view kDroppedUnsubscribed =
    "Dropped a message on {0}, which has no subscription here.";

// Conference log lines; "{0}" of the member lines is the member's instance identifier.
inline constexpr std::string_view kCouldNotJoin = "Could not join {0}.";
// Three placeholders in order: the client, the elapsed milliseconds and the channel.
inline constexpr std::string_view kJoinTook = "Client {0} took {1}ms to join {2}.";
inline constexpr std::string_view kCouldNotCreateOffer = "Could not create local offer: {0}";
inline constexpr std::string_view kCouldNotSetOffer = "Could not set local offer: {0}";
inline constexpr std::string_view kCouldNotSendOffer = "Could not send local offer: {0}";
inline constexpr std::string_view kCouldNotPublishDescription =
    "{0}: Could not publish local description.";
inline constexpr std::string_view kCouldNotPublishCandidate =
    "{0}: Could not publish local candidate.";
inline constexpr std::string_view kCouldNotParseDescription =
    "{0}: Could not parse remote description: {1}";
inline constexpr std::string_view kCouldNotParseCandidate =
    "{0}: Could not parse remote candidate: {1}";
inline constexpr std::string_view kUnannouncedMember =
    "Dropped signalling from member {0}, which the conference has not announced.";
inline constexpr std::string_view kDroppedSubscriberNotice =
    "Dropped a subscriber notice that could not be read.";
inline constexpr std::string_view kDroppedOutsideMember =
    "Dropped a message from a member outside the signalling.";
inline constexpr std::string_view kNoConnectionForMember = "No connection for a member: {0}";
inline constexpr std::string_view kPublishingClientNull = "Publishing client is null.";
inline constexpr std::string_view kPublishingUserNull = "Publishing user is null.";
inline constexpr std::string_view kAnswerWithoutConnection =
    "Answer from user {0} received, but connection does not exist.";
// Four placeholders: the received id and version first, then the current remote description's id
// and version.
inline constexpr std::string_view kStaleOffer =
    "Received remote SDP description with id {0} and version {1}. Current remote description "
    "has id {2} and version {3}. Discarding stale request.";
inline constexpr std::string_view kReconnectionOffer =
    "Received remote session description with id {0} and version {1}. Current remote "
    "description has id {2} and version {3}. This is re-connection request. Shutting down "
    "existing connection.";
// The {0} is worded to take one of the three phrases that follow, which pick "is" or "are"
// according to how many tie-breakers are meant.
inline constexpr std::string_view kCompetingNull =
    "Received competing offer, but {0} null. Cannot resolve conflict. Will assume answering "
    "role.";
inline constexpr std::string_view kRemoteTieBreakerIs = "remote tiebreaker is ";
inline constexpr std::string_view kLocalTieBreakerIs = "local tiebreaker is ";
inline constexpr std::string_view kBothTieBreakersAre = "remote and local tiebreakers are ";
inline constexpr std::string_view kWonTieBreaker =
    "Received competing offer, but won the tie breaker.";
inline constexpr std::string_view kCompetingOffer =
    "Competing offer detected. Switching to answering role...";
inline constexpr std::string_view kCouldNotSetRemoteOffer = "Could not set remote offer.";
inline constexpr std::string_view kCouldNotCreateAnswer = "Could not create local answer.";
inline constexpr std::string_view kCouldNotSetAnswer = "Could not set local answer.";
// No placeholder and lower case, so it fits inside another line rather than standing alone.
inline constexpr std::string_view kNoDescription = "no description";
inline constexpr std::string_view kCouldNotSetRemoteAnswer = "{0}: Could not set remote answer.";
inline constexpr std::string_view kCouldNotAddRemoteCandidate =
    "{0}: Could not add remote candidate.";

// Replaces "{0}", "{1}"... by the arguments, in one pass (see rtc::Log::format).
inline std::string format(std::string_view text, std::initializer_list<std::string_view> args) {
    return rtc::Log::format(text, args);
}

}  // namespace marv::pubsub::texts
