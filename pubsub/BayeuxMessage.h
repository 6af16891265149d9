#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pubsub/Client.h"

namespace marv::net {
struct HttpResponse;
}

namespace marv::pubsub {

// Building and reading Bayeux messages: the members the client reads from replies, the JSON text
// it writes, and the "token" query item. Pure functions; no state.
class BayeuxMessage {
public:
    // JSON texts written in place of members of a message, by JSON pointer ("/data",
    // "/ext/zorv.meta", "/binding/0/value"): values that travel byte for byte.
    using RawMembers = std::map<std::string, std::string>;

    // The "token" query item for a moment: milliseconds since 0001-01-01 UTC modulo 10^8, eight
    // digits, zero-padded.
    static std::string tokenFor(std::chrono::system_clock::time_point time);

    // The message as JSON text, with the texts of `raw` in place of the members they name.
    static std::string write(const nlohmann::json& message, const RawMembers& raw);
    // The JSON pointer token of an object member's name.
    static std::string pointerToken(std::string_view name);

    // One JSON document, nothing before or after it; discarded otherwise.
    static nlohmann::json parseDocument(std::string_view text);
    static bool isDocument(std::string_view text);

    // The reply body as an array of messages; none, with the reason in `why`, when the request
    // failed or the body is not one.
    static std::optional<nlohmann::json> replyMessages(const net::HttpResponse& response,
                                                       std::string& why);

    // A member of an object (null when the value is no object or lacks it), a text member (empty
    // when absent or not text), and a member of "ext".
    static const nlohmann::json* member(const nlohmann::json& object, std::string_view name);
    static std::string stringMember(const nlohmann::json& object, std::string_view name);
    static const nlohmann::json* extMember(const nlohmann::json& message, std::string_view name);

    static bool isSuccessful(const nlohmann::json& reply);
    // The leading digits of a Bayeux error text ("code:args:message"); 0 when there are none.
    static int errorCode(const std::string& error);
    // The failure a refused reply stands for: its error text and code.
    static std::exception_ptr replyFailure(const nlohmann::json& reply, std::string_view channel);
    static std::exception_ptr failure(std::string text, int code = 0);

    // A client object ({"clientId", "boundRecords"}); none when the value is no object.
    static std::optional<ClientInfo> parseClient(const nlohmann::json& value);

    // A duration the server sent in milliseconds, bounded to `max` before it reaches any time
    // arithmetic; none when the member is absent or not a whole non-negative number.
    static std::optional<std::chrono::milliseconds> boundedMs(const nlohmann::json* value,
                                                              std::chrono::milliseconds max);

    static std::string dump(const nlohmann::json& value);
};

}  // namespace marv::pubsub
