#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace marv::net {

// One HTTP request. Only the listed headers are sent (plus what HTTP itself requires: Host,
// Content-Length); no cookies, no cache.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The request fails when the server stays silent this long.
    std::chrono::milliseconds timeout{60000};
    // The request fails when the whole exchange (connection, TLS, request and reply) has not
    // ended this long after it began, however steadily the server sends.
    std::chrono::milliseconds deadline{120000};
};

}  // namespace marv::net
