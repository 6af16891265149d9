#include "platform/SystemLog.h"

#include <atomic>

#include "platform/SyslogSystemLog.h"

namespace marv::platform {

namespace {
std::atomic<std::shared_ptr<SystemLog>>& slot() {
    // Never destroyed: threads of the media stack and the network may still use it while
    // the process exits.
    static auto* log =
        new std::atomic<std::shared_ptr<SystemLog>>{std::make_shared<SyslogSystemLog>()};
    return *log;
}
}  // namespace

std::shared_ptr<SystemLog> SystemLog::get() {
    return slot().load();
}

void SystemLog::install(std::shared_ptr<SystemLog> log) {
    if (!log) {
        log = std::make_shared<SyslogSystemLog>();
    }
    slot().store(std::move(log));
}

}  // namespace marv::platform
