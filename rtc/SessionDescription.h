#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marv::rtc {

// An SDP offer or answer with the tie-breaker of the connection that made it, and its JSON form:
// {"sdpMessage":..., "tieBreaker":..., "isOffer":...} written by the stack's JSON writer.
class SessionDescription {
public:
    enum class Type { Offer, Answer };

    SessionDescription() = default;
    SessionDescription(Type type, std::string sdp, std::optional<std::string> tieBreaker = {});

    std::optional<Type> type() const { return type_; }
    bool isOffer() const { return type_ == Type::Offer; }
    const std::optional<std::string>& sdp() const { return sdp_; }
    const std::optional<std::string>& tieBreaker() const { return tieBreaker_; }

    void setType(std::optional<Type> type) { type_ = type; }
    void setSdp(std::optional<std::string> sdp) { sdp_ = std::move(sdp); }
    void setTieBreaker(std::optional<std::string> tieBreaker) { tieBreaker_ = std::move(tieBreaker); }

    // The session identifier and version of the SDP origin ("o=") line; none without one.
    std::optional<std::string> sessionId() const;
    std::optional<std::uint64_t> sessionVersion() const;

    std::string toJson() const;
    // Nothing for empty text or "null"; text that is not a JSON object gives an empty description
    // (no SDP, no type).
    static std::optional<SessionDescription> fromJson(std::string_view json);

private:
    std::optional<Type> type_;
    std::optional<std::string> sdp_;
    std::optional<std::string> tieBreaker_;
};

}  // namespace marv::rtc
