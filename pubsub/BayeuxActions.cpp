/*
 * Runs owner-supplied callbacks so that anything they throw is logged instead of escaping. A
 * per-thread depth counter tells other code whether it is running inside such a callback.
 */
#include "pubsub/BayeuxActions.h"

#include <exception>
#include <string>

#include "pubsub/SignallingTexts.h"
#include "rtc/Log.h"

namespace marv::pubsub {

namespace {

// This is a depth, not a flag, so nested runs keep inside() true until the outermost returns.
thread_local int insideAction = 0;

}  // namespace

void BayeuxActions::run(const std::function<void()>& action) {
    if (!action) {
        return;
    }
    ++insideAction;
    try {
        action();
    } catch (const std::exception& e) {
        rtc::Log::error(texts::kLogTag, texts::format(texts::kActionFailed, {e.what()}));
    } catch (...) {
        rtc::Log::error(texts::kLogTag, std::string(texts::kActionFailedUnknown));
    }
    --insideAction;
}

bool BayeuxActions::inside() {
    return insideAction != 0;
}

}  // namespace marv::pubsub
