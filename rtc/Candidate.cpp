/*
 * Keeps a trickled ICE candidate line in one form and converts it to and from JSON. The
 * constructor and fromJson both pass the attribute through normaliseAttribute, so any stored
 * attribute starts with "a=candidate:", has something after it and holds no CR or LF.
 */
#include "rtc/Candidate.h"

#include <limits>

#include "rtc/JsonReader.h"
#include "rtc/JsonWriter.h"

namespace marv::rtc {

namespace {

// "a=" + "candidate:" + fields, the only attribute a trickled candidate may carry.
std::optional<std::string> normaliseAttribute(std::string attribute) {
    // Example: "candidate:1 1 UDP 2122 ...\r\n" becomes "a=candidate:1 1 UDP 2122 ..." once the
    // prefix is added and the line ending trimmed.
    if (!attribute.starts_with("a=")) {
        attribute.insert(0, "a=");
    }
    while (!attribute.empty() && (attribute.back() == '\r' || attribute.back() == '\n')) {
        attribute.pop_back();
    }
    constexpr std::string_view kPrefix = "a=candidate:";
    // A line break still inside would make the text span two SDP lines, so it is refused instead.
    if (!attribute.starts_with(kPrefix) || attribute.size() == kPrefix.size() ||
        attribute.find_first_of("\r\n") != std::string::npos) {
        return std::nullopt;
    }
    return attribute;
}

}  // namespace

Candidate::Candidate(std::string attribute, int mediaIndex)
    : attribute_(normaliseAttribute(std::move(attribute))), mediaIndex_(mediaIndex) {}

std::string Candidate::toJson() const {
    JsonWriter writer;
    writer.beginObject();
    // A refused attribute is left out, and only the index is written.
    if (attribute_) {
        writer.key("sdpCandidateAttribute");
        writer.stringValue(*attribute_);
    }
    writer.key("sdpMediaIndex");
    writer.intValue(mediaIndex_);
    writer.endObject();
    return writer.text();
}

std::optional<Candidate> Candidate::fromJson(std::string_view json) {
    auto parsed = JsonReader::parse(json);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    Candidate candidate;
    if (auto it = parsed->find("sdpCandidateAttribute"); it != parsed->end() && it->is_string()) {
        candidate.attribute_ = normaliseAttribute(it->get<std::string>());
    }
    // A missing, non-integer, negative or above-int index leaves 0; e.g. -1 gives 0.
    if (auto it = parsed->find("sdpMediaIndex"); it != parsed->end() && it->is_number_integer()) {
        const auto index = it->get<std::int64_t>();
        if (index >= 0 && index <= std::numeric_limits<int>::max()) {
            candidate.mediaIndex_ = static_cast<int>(index);
        }
    }
    return candidate;
}

}  // namespace marv::rtc
