// Session descriptions and candidates as a peer sends them through the signalling channel. The
// first byte chooses the form; whatever reads is written and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtc/Candidate.h"
#include "rtc/SessionDescription.h"

namespace {

void roundTripDescription(std::string_view json) {
    using marv::rtc::SessionDescription;
    const auto read = SessionDescription::fromJson(json);
    if (!read) {
        return;
    }
    const auto again = SessionDescription::fromJson(read->toJson());
    if (!again || again->type() != read->type() || again->sdp() != read->sdp() ||
        again->tieBreaker() != read->tieBreaker()) {
        std::abort();
    }
    read->sessionId();
    read->sessionVersion();
}

void roundTripCandidate(std::string_view json) {
    using marv::rtc::Candidate;
    const auto read = Candidate::fromJson(json);
    if (!read) {
        return;
    }
    const auto again = Candidate::fromJson(read->toJson());
    if (!again || again->sdpCandidateAttribute() != read->sdpCandidateAttribute() ||
        again->sdpMediaIndex() != read->sdpMediaIndex()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view json(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        roundTripCandidate(json);
    } else {
        roundTripDescription(json);
    }
    return 0;
}
