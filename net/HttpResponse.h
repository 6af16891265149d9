#pragma once

#include <string>

namespace marv::net {

// What became of a request: a transport failure (no response at all), a reply that is not HTTP,
// or an HTTP status with its body.
struct HttpResponse {
    enum class Outcome { TransportError, NotHttp, Http };

    Outcome outcome = Outcome::TransportError;
    int status = 0;
    std::string body;
    // Why the transport failed; for logs only.
    std::string errorText;
};

}  // namespace marv::net
