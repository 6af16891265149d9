/*
 * Makes connections through the installed factory, names connection states, and draws random
 * tie-breakers shaped as version-4 UUIDs.
 */
#include "rtc/PeerConnection.h"

#include <array>
#include <cstdio>
#include <random>

#include "rtc/PeerConnectionFactory.h"

namespace marv::rtc {

std::shared_ptr<PeerConnection> PeerConnection::create(
    std::vector<std::shared_ptr<Stream>> streams) {
    return PeerConnectionFactory::get()->create(std::move(streams));
}

std::string_view toString(ConnectionState state) {
    switch (state) {
        case ConnectionState::New:
            return "New";
        case ConnectionState::Initializing:
            return "Initializing";
        case ConnectionState::Connecting:
            return "Connecting";
        case ConnectionState::Connected:
            return "Connected";
        case ConnectionState::Failing:
            return "Failing";
        case ConnectionState::Failed:
            return "Failed";
        case ConnectionState::Closing:
            return "Closing";
        case ConnectionState::Closed:
            return "Closed";
    }
    // Only for a value outside the enumerators, such as one cast from an integer.
    return "Unknown";
}

std::string newTieBreaker() {
    // A version-4 UUID's 128 bits; the tie-breaker is its text without hyphens.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::array<std::uint8_t, 16> bytes{};
    // Two 64-bit draws fill the 16 bytes, with the lowest byte of each word first.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t word = engine();
        for (std::size_t k = 0; k < 8; ++k) {
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    // Sets the version nibble to 4 and the variant bits to 10. For example, 0xA7 becomes 0x47 and
    // 0xF3 becomes 0xB3.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    text.reserve(32);
    for (const auto b : bytes) {
        char hex[3];
        // Three chars hold two hex digits plus the terminator; the 16 bytes give the 32 digits
        // reserved above.
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

}  // namespace marv::rtc
