#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace marv::support {

// CI (CI=true) runs the suite on a machine that scripts/install-deps.sh set up completely.
inline bool inCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

}  // namespace marv::support

// Ends the test when a tool or display it needs is missing: a skip on a developer's machine, a
// failure in CI, where a missing tool means a broken install and must not pass as a skip.
#define MARV_MISSING_TOOL(reason)                                               \
    do {                                                                        \
        if (::marv::support::inCi()) {                                          \
            GTEST_FAIL() << reason << " (in CI a missing tool fails the test)"; \
        } else {                                                                \
            GTEST_SKIP() << reason;                                             \
        }                                                                       \
    } while (false)
