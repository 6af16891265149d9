/*
 * Reads the session id and version out of the SDP origin line, and converts a description to and
 * from its JSON object form. Neither getter caches anything: each one rescans the stored SDP
 * through originFields(). fromJson() is lenient, so a missing or wrongly typed field is left unset
 * rather than failing the parse.
 */
#include "rtc/SessionDescription.h"

#include <charconv>
#include <vector>

#include "rtc/JsonReader.h"
#include "rtc/JsonWriter.h"

namespace marv::rtc {

namespace {

// The fields of the SDP origin line: o=<user> <sess-id> <sess-version> <nettype> <addrtype> <addr>.
std::optional<std::vector<std::string_view>> originFields(std::string_view sdp) {
    // Walks the text line by line, so a last line without a newline still counts. A trailing '\r'
    // from CRLF is trimmed, so "o=a 1 2 IN IP4 h\r\n" gives the fields a, 1, 2, IN, IP4 and h.
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        if (end == std::string_view::npos) {
            end = sdp.size();
        }
        std::string_view line = sdp.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Only the first o= line is used.
        if (line.starts_with("o=")) {
            std::vector<std::string_view> fields;
            line.remove_prefix(2);
            // Splits on spaces and skips the empty pieces that repeated spaces leave, so "a  1 2"
            // still gives three fields.
            std::size_t p = 0;
            while (p < line.size()) {
                const std::size_t q = line.find(' ', p);
                const std::size_t stop = q == std::string_view::npos ? line.size() : q;
                if (stop > p) {
                    fields.push_back(line.substr(p, stop - p));
                }
                p = stop + 1;
            }
            // Three fields are enough, since the callers read only indexes 1 and 2.
            if (fields.size() < 3) {
                return std::nullopt;
            }
            return fields;
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

SessionDescription::SessionDescription(Type type, std::string sdp,
                                       std::optional<std::string> tieBreaker)
    : type_(type), sdp_(std::move(sdp)), tieBreaker_(std::move(tieBreaker)) {}

std::optional<std::string> SessionDescription::sessionId() const {
    if (!sdp_) {
        return std::nullopt;
    }
    auto fields = originFields(*sdp_);
    if (!fields) {
        return std::nullopt;
    }
    return std::string((*fields)[1]);
}

std::optional<std::uint64_t> SessionDescription::sessionVersion() const {
    if (!sdp_) {
        return std::nullopt;
    }
    auto fields = originFields(*sdp_);
    if (!fields) {
        return std::nullopt;
    }
    const std::string_view text = (*fields)[2];
    std::uint64_t version = 0;
    // The whole field must be a decimal number that fits in 64 bits, so "12x", "-1" or anything
    // past 2^64-1 gives nothing.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return version;
}

std::string SessionDescription::toJson() const {
    JsonWriter writer;
    writer.beginObject();
    // An absent SDP or tie-breaker is left out rather than written as null. isOffer is always
    // written, as false when the type is Answer or unset.
    if (sdp_) {
        writer.key("sdpMessage");
        writer.stringValue(*sdp_);
    }
    if (tieBreaker_) {
        writer.key("tieBreaker");
        writer.stringValue(*tieBreaker_);
    }
    writer.key("isOffer");
    writer.boolValue(isOffer());
    writer.endObject();
    return writer.text();
}

std::optional<SessionDescription> SessionDescription::fromJson(std::string_view json) {
    if (isBlank(json)) {
        return std::nullopt;
    }
    auto parsed = JsonReader::parse(json);
    // Only blank text and JSON null give nothing. Unparsable text and any value that is not an
    // object give an empty description.
    if (parsed && parsed->is_null()) {
        return std::nullopt;
    }
    SessionDescription description;
    if (!parsed || !parsed->is_object()) {
        return description;
    }
    if (auto it = parsed->find("sdpMessage"); it != parsed->end() && it->is_string()) {
        description.sdp_ = it->get<std::string>();
    }
    if (auto it = parsed->find("tieBreaker"); it != parsed->end() && it->is_string()) {
        description.tieBreaker_ = it->get<std::string>();
    }
    // A present isOffer that is anything but boolean true, including the string "true", makes the
    // description an Answer.
    if (auto it = parsed->find("isOffer"); it != parsed->end()) {
        description.type_ = it->is_boolean() && it->get<bool>() ? Type::Offer : Type::Answer;
    }
    return description;
}

}  // namespace marv::rtc
