#pragma once

#include <optional>
#include <string>

namespace marv::platform {

// The user's standard folders as the XDG user-dirs convention names them. Never instantiated.
class UserDirectories {
public:
    UserDirectories() = delete;

    // The Documents folder: XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (or
    // ~/.config/user-dirs.dirs), else $HOME/Documents. Resolved anew at each call and never
    // created; none when HOME is not set to an absolute path.
    static std::optional<std::string> documents();
};

}  // namespace marv::platform
