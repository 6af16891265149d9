#pragma once

#include <memory>
#include <string>

namespace marv::platform {

// The desktop's services to the application: its default URL handlers and the application's own
// end. Main queue only.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Hands `url` to the desktop's default handler (the default browser for https). False when
    // no handler took it.
    virtual bool openUrl(const std::string& url) = 0;

    // Ends the application once the current main-queue task has returned.
    virtual void terminate() = 0;

    // The installed services. Throws std::logic_error when none have been installed.
    static std::shared_ptr<DesktopServices> get();
    static void install(std::shared_ptr<DesktopServices> services);
};

}  // namespace marv::platform
