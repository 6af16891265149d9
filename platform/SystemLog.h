#pragma once

#include <memory>
#include <string_view>

namespace marv::platform {

enum class SystemLogPriority { Debug, Info, Notice, Warning, Error };

// The system log (syslog on Linux). The program writes the launch link, failed conference joins
// and the media stack's log here. Tests install a recording implementation.
class SystemLog {
public:
    virtual ~SystemLog() = default;
    // Safe from any thread.
    virtual void write(SystemLogPriority priority, std::string_view line) = 0;

    // The installed log; the syslog implementation until something else is installed.
    static std::shared_ptr<SystemLog> get();
    static void install(std::shared_ptr<SystemLog> log);
};

}  // namespace marv::platform
