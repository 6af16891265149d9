#pragma once

#include <string>

namespace marv::realtime {

// An error as the service reports it (or as the client makes one up for a local failure, with
// the service's codes: 80003 disconnected, 80002 suspended, 80017 closed, 50003 timed out...).
struct ErrorInfo {
    int code = 0;
    // The HTTP-like status class the service gives (401, 400, 500...); 0 when none.
    int statusCode = 0;
    std::string message;
};

}  // namespace marv::realtime
