#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marv::rtc {

// A trickled ICE candidate and its JSON form {"sdpCandidateAttribute":..., "sdpMediaIndex":...}.
class Candidate {
public:
    Candidate() = default;
    // The attribute with or without its leading "a=".
    Candidate(std::string attribute, int mediaIndex);

    // "a=candidate:..." without line ending; none when the text was not an ICE candidate.
    const std::optional<std::string>& sdpCandidateAttribute() const { return attribute_; }
    int sdpMediaIndex() const { return mediaIndex_; }

    std::string toJson() const;
    // Nothing for empty text, "null" or text that is not a JSON object.
    static std::optional<Candidate> fromJson(std::string_view json);

private:
    std::optional<std::string> attribute_;
    int mediaIndex_ = 0;
};

}  // namespace marv::rtc
