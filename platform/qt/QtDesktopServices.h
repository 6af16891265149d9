#pragma once

#include "platform/DesktopServices.h"

namespace marv::platform::qt {

// The desktop's URL handlers through Qt (xdg-open on a Linux desktop) and the end of the Qt
// event loop.
class QtDesktopServices : public DesktopServices {
public:
    bool openUrl(const std::string& url) override;
    void terminate() override;
};

}  // namespace marv::platform::qt
