#pragma once

#include <string>

namespace marv::shell {

// The action texts of remote-control messages. Compared as exact, case-sensitive text.
class ScreenShareAction {
public:
    // The one vocabulary object, made on first use and kept for the life of the process.
    static const ScreenShareAction& shared();

    const std::string MOVE_ACTION = "move-action";
    const std::string MOUSE_DOWN_LEFT = "mouse-down-left";
    const std::string MOUSE_UP_LEFT = "mouse-up-left";
    const std::string MOUSE_DOWN_RIGHT = "mouse-down-right";
    const std::string MOUSE_UP_RIGHT = "mouse-up-right";
    const std::string KEY_DOWN = "key-down";
    const std::string CONTROL_ACTION = "give-control";
    const std::string QUIT_APP = "quit-app";
    const std::string STATS = "stats";

private:
    ScreenShareAction() = default;
};

}  // namespace marv::shell
