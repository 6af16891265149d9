#pragma once

#include <string>

namespace marv::rtc {

// One STUN or TURN server entry. A STUN URL that names no transport is reached over UDP: the
// stack appends "?transport=udp" to it.
struct IceServer {
    std::string url;
    std::string username;
    std::string password;

    IceServer() = default;
    explicit IceServer(std::string url);
    IceServer(std::string url, std::string username, std::string password);

    // The URL the transport dials: a STUN URL without a transport gets "?transport=udp"; the
    // entry itself keeps the URL it was given.
    std::string transportUrl() const;

    bool operator==(const IceServer&) const = default;
};

}  // namespace marv::rtc
