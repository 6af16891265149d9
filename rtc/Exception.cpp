/*
 * Turns a captured exception into text by rethrowing it: what() for a std::exception, and a fixed
 * phrase for anything else.
 */
#include "rtc/Exception.h"

namespace marv::rtc {

std::string Exception::describe(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace marv::rtc
