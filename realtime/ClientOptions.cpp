#include "realtime/ClientOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace marv::realtime {

std::optional<Endpoint> Endpoint::parse(const std::string& setting) {
    Endpoint endpoint;
    std::string_view rest(setting);
    if (rest.starts_with("wss://")) {
        endpoint.tls = true;
        endpoint.port = 443;
        rest.remove_prefix(6);
    } else if (rest.starts_with("ws://")) {
        endpoint.tls = false;
        endpoint.port = 80;
        rest.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        const auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            port = after.substr(1);
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            })) {
            return std::nullopt;
        }
    } else {
        // The split is at the first colon, so "h:1:2" leaves port "1:2", which from_chars does not
        // read to the end.
        const auto colon = rest.find(':');
        if (colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
        // Host names and IPv4 literals only: nothing that could end the authority part.
        if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
            })) {
            return std::nullopt;
        }
    }
    // A bracketed host has already had its characters checked, and anything after ']' must parse
    // completely as a port.
    if (rest.find_first_of("/?#@ ") != std::string_view::npos && !rest.starts_with('[')) {
        return std::nullopt;
    }
    if (!port.empty() || rest.ends_with(':')) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value == 0 ||
            value > 65535) {
            return std::nullopt;
        }
        endpoint.port = static_cast<std::uint16_t>(value);
    }
    endpoint.host = std::string(host);
    return endpoint;
}

std::optional<Endpoint> Endpoint::parseForToken(const std::string& setting) {
    auto endpoint = parse(setting);
    // Matches the parsed host exactly, with IPv6 brackets already stripped. A wss endpoint and a
    // none result pass through unchanged.
    if (endpoint && !endpoint->tls && endpoint->host != "127.0.0.1" && endpoint->host != "::1") {
        return std::nullopt;
    }
    return endpoint;
}

}  // namespace marv::realtime
