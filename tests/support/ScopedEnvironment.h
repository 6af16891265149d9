#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace marv::support {

// Sets environment variables for one test and puts the old values back when it goes. The
// environment is process-wide: only for tests that set it before the code under test reads it.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const char* name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv(name, value.c_str(), 1);
    }

    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace marv::support
