#pragma once

namespace marv::platform {

// A repeating timer handed out by MainQueue. invalidate() may be called from any thread; once it
// has returned, no tick of this timer starts any more (a tick already running completes).
class Timer {
public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

}  // namespace marv::platform
