#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace marv::rtc {

// The media stack's exception: a message and an optional numeric code (for example 110005 when a
// connection could not establish connectivity).
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, int code = 0)
        : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

    // A description of any captured exception, for log lines; empty for a null pointer.
    static std::string describe(const std::exception_ptr& error);

private:
    int code_;
};

}  // namespace marv::rtc
