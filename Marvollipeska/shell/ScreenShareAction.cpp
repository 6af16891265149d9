#include "shell/ScreenShareAction.h"

namespace marv::shell {

const ScreenShareAction& ScreenShareAction::shared() {
    // Never destroyed: a message may still be handled while the process exits.
    static const auto* action = new ScreenShareAction();
    return *action;
}

}  // namespace marv::shell
