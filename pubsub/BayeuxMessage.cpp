/*
 * Helpers for Bayeux message text: writing a message with some members replaced by caller-supplied
 * JSON text, reading replies strictly, pulling typed members out with lookups that tolerate
 * absence, turning refused replies into exceptions, and computing the URL token. Writing walks the
 * message recursively and builds each member's JSON pointer as it goes. Before serialising a
 * member normally, it checks that pointer against the raw map.
 */
#include "pubsub/BayeuxMessage.h"

#include <cstdio>
#include <utility>

#include "net/HttpClient.h"
#include "rtc/Exception.h"
#include "rtc/JsonReader.h"

namespace marv::pubsub {

namespace {

using nlohmann::json;

// Days from 0001-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr long long kDaysToUnixEpoch = 719162;
constexpr long long kMsPerDay = 86400000;

// Raw text wins over the value at the same pointer, so the placeholder stored in the message is
// never written. Pointers start as "" for the whole message and grow by "/" plus the escaped key
// or the array index, e.g. "/binding/0/value".
void writeValue(const json& value, const std::string& pointer, const BayeuxMessage::RawMembers& raw,
                std::string& out) {
    if (auto it = raw.find(pointer); it != raw.end()) {
        out += it->second;
        return;
    }
    if (value.is_object()) {
        out += '{';
        bool first = true;
        // Members come out in the json object's iteration order, which is sorted by key for
        // nlohmann::json. Keys go through dump, so they are escaped like any string.
        for (const auto& [key, item] : value.items()) {
            out += first ? "" : ",";
            first = false;
            out += BayeuxMessage::dump(json(key));
            out += ':';
            writeValue(item, pointer + "/" + BayeuxMessage::pointerToken(key), raw, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += i == 0 ? "" : ",";
            writeValue(value[i], pointer + "/" + std::to_string(i), raw, out);
        }
        out += ']';
    } else {
        // Scalars, strings included, go through dump, which substitutes invalid UTF-8 instead of
        // throwing.
        out += BayeuxMessage::dump(value);
    }
}

}  // namespace

std::string BayeuxMessage::tokenFor(std::chrono::system_clock::time_point time) {
    const long long unixMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // This shifts Unix milliseconds to milliseconds since year one: 719162 × 86400000 =
    // 62135596800000 at the Unix epoch itself, whose last eight digits give "96800000".
    const long long sinceYearOne = kDaysToUnixEpoch * kMsPerDay + unixMs;
    char text[16];
    // The zero padding keeps the token eight characters long, e.g. a remainder of 1234 becomes
    // "00001234".
    std::snprintf(text, sizeof text, "%08lld", sinceYearOne % 100000000LL);
    return text;
}

std::string BayeuxMessage::write(const json& message, const RawMembers& raw) {
    std::string out;
    writeValue(message, "", raw, out);
    return out;
}

// JSON pointer escaping: '~' becomes "~0" and '/' becomes "~1", so a key "a/b" yields "a~1b" and
// is not read as two levels.
std::string BayeuxMessage::pointerToken(std::string_view name) {
    std::string token;
    for (char c : name) {
        token += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    }
    return token;
}

// The strict reader refuses a NUL byte (the library would take it for the end of the input) and
// nesting beyond its bound: a reply's messages are copied and walked level by level.
json BayeuxMessage::parseDocument(std::string_view text) {
    auto document = rtc::JsonReader::parseStrict(text);
    // A failed strict parse becomes a discarded value, the marker callers already test with
    // is_discarded.
    return document ? std::move(*document) : json(json::value_t::discarded);
}

bool BayeuxMessage::isDocument(std::string_view text) {
    // json::accept checks that the whole text is one valid document without building it. The NUL
    // byte is refused by hand first, for the same reason as in parseDocument.
    return text.find('\0') == std::string_view::npos && json::accept(text);
}

std::optional<json> BayeuxMessage::replyMessages(const net::HttpResponse& response,
                                                 std::string& why) {
    // Each failure path leaves a sentence in why. The queue logs that sentence and uses it as the
    // failure text for every request of the POST.
    if (response.outcome != net::HttpResponse::Outcome::Http) {
        why = response.outcome == net::HttpResponse::Outcome::NotHttp
                  ? "The server's reply is not HTTP."
                  : "The request failed: " + response.errorText;
        return std::nullopt;
    }
    if (response.status != 200) {
        why = "The server replied with HTTP status " + std::to_string(response.status) + ".";
        return std::nullopt;
    }
    json body = parseDocument(response.body);
    // A single object, even a valid one, is refused, because replies are read only as an array of
    // messages.
    if (body.is_discarded() || !body.is_array()) {
        why = "The server's reply is not a JSON array of messages.";
        return std::nullopt;
    }
    return body;
}

const json* BayeuxMessage::member(const json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(name);
    // The pointer refers into object, so it stays valid only while object is alive and unchanged.
    return it == object.end() ? nullptr : &*it;
}

std::string BayeuxMessage::stringMember(const json& object, std::string_view name) {
    const json* value = member(object, name);
    // A member of the wrong type and an absent member look the same: both give the empty string.
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

const json* BayeuxMessage::extMember(const json& message, std::string_view name) {
    const json* ext = member(message, "ext");
    return ext ? member(*ext, name) : nullptr;
}

bool BayeuxMessage::isSuccessful(const json& reply) {
    const json* ok = member(reply, "successful");
    // Only a real boolean true counts; the text "true" or the number 1 reads as failure.
    return ok && ok->is_boolean() && ok->get<bool>();
}

int BayeuxMessage::errorCode(const std::string& error) {
    int code = 0;
    std::size_t i = 0;
    // At most nine leading digits are read, so the int cannot overflow. For example, "403::denied"
    // gives 403, while "abc" and "0:x" both give 0.
    for (; i < error.size() && i < 9 && error[i] >= '0' && error[i] <= '9'; ++i) {
        code = code * 10 + (error[i] - '0');
    }
    return i == 0 ? 0 : code;
}

std::exception_ptr BayeuxMessage::replyFailure(const json& reply, std::string_view channel) {
    std::string error = stringMember(reply, "error");
    // With no error text, the failure names the channel, and its code is 0 unless the channel
    // starts with digits.
    if (error.empty()) {
        error = std::string(channel) + " was not successful.";
    }
    const int code = errorCode(error);
    return failure(std::move(error), code);
}

std::exception_ptr BayeuxMessage::failure(std::string text, int code) {
    return std::make_exception_ptr(rtc::Exception(std::move(text), code));
}

std::optional<ClientInfo> BayeuxMessage::parseClient(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    ClientInfo info;
    info.clientId = stringMember(value, "clientId");
    // boundRecords is kept only when it is an object; clientId is empty when missing.
    if (const json* records = member(value, "boundRecords"); records && records->is_object()) {
        info.boundRecords = *records;
    }
    return info;
}

std::optional<std::chrono::milliseconds> BayeuxMessage::boundedMs(const json* value,
                                                                  std::chrono::milliseconds max) {
    // Negative numbers, fractions and text give none. The library stores non-negative integers it
    // parses as unsigned, so 25000 passes while -1 and 2.5 do not.
    if (!value || !value->is_number_unsigned()) {
        return std::nullopt;
    }
    const std::uint64_t ms = value->get<std::uint64_t>();
    // The comparison happens in uint64 before any duration is built, so a huge count never becomes
    // a signed value. With max 600000, a wire value of 2^64 - 1 becomes 600000.
    return ms >= static_cast<std::uint64_t>(max.count()) ? max : std::chrono::milliseconds(ms);
}

std::string BayeuxMessage::dump(const json& value) {
    // An indent of -1 gives compact text, and replace substitutes invalid UTF-8 instead of
    // throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace marv::pubsub
