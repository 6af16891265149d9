#pragma once

#include "platform/SystemLog.h"

namespace marv::platform {

// SystemLog over syslog(3), identity "Marvollipeska", facility user.
class SyslogSystemLog : public SystemLog {
public:
    SyslogSystemLog();
    void write(SystemLogPriority priority, std::string_view line) override;
};

}  // namespace marv::platform
