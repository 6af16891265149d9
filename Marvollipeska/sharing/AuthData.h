#pragma once

#include <string>

namespace marv::sharing {

// The access token while the meta object is built. Holds a secret: never logged.
class AuthData {
public:
    std::string token;

    // {"token":<token as a JSON string>}, no whitespace: the meta object that goes with the
    // handshake and the conference join.
    std::string metaJson() const;
};

}  // namespace marv::sharing
