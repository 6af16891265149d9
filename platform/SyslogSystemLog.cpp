/*
 * Writes system log lines to syslog, opening the connection once per process and mapping each
 * priority to a syslog level.
 */
#include "platform/SyslogSystemLog.h"

#include <syslog.h>

#include <mutex>
#include <string>

namespace marv::platform {

SyslogSystemLog::SyslogSystemLog() {
    // call_once stops openlog from running again when several instances are built, even on
    // different threads.
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("Marvollipeska", LOG_PID, LOG_USER); });
}

void SyslogSystemLog::write(SystemLogPriority priority, std::string_view line) {
    // LOG_INFO stays the level for a priority value outside the listed enumerators.
    int level = LOG_INFO;
    switch (priority) {
        case SystemLogPriority::Debug: level = LOG_DEBUG; break;
        case SystemLogPriority::Info: level = LOG_INFO; break;
        case SystemLogPriority::Notice: level = LOG_NOTICE; break;
        case SystemLogPriority::Warning: level = LOG_WARNING; break;
        case SystemLogPriority::Error: level = LOG_ERR; break;
    }
    // The line is data, never a format string.
    syslog(level, "%s", std::string(line).c_str());
}

}  // namespace marv::platform
