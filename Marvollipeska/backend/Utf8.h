#pragma once

#include <string_view>

namespace marv::backend {

// UTF-8 validation (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
class Utf8 {
public:
    Utf8() = delete;
    static bool isValid(std::string_view bytes);
};

}  // namespace marv::backend
