/*
 * Resolves the Documents folder from the environment and user-dirs.dirs. documents() requires an
 * absolute HOME, picks the config directory and returns the first line that parseEntry accepts.
 * When the file is missing or no line qualifies, it falls back to $HOME/Documents.
 */
#include "platform/UserDirectories.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace marv::platform {

namespace {

std::optional<std::string> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all count as absent, so a relative XDG_CONFIG_HOME falls
    // back to ~/.config.
    if (!value || value[0] != '/') {
        return std::nullopt;
    }
    return std::string(value);
}

// Reads one line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents". The file is written
// by xdg-user-dirs-update; only "$HOME/" prefixed or absolute paths are valid there.
std::optional<std::string> parseEntry(std::string_view line, const std::string& home) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    if (line.substr(0, key.size()) != key) {
        return std::nullopt;
    }
    line.remove_prefix(key.size());
    // An opening quote and at least one more character are needed before a closing quote is looked
    // for.
    if (line.size() < 2 || line.front() != '"') {
        return std::nullopt;
    }
    const auto close = line.find('"', 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view path = line.substr(1, close - 1);
    std::string result;
    if (path.substr(0, 5) == "$HOME") {
        result = home + std::string(path.substr(5));
    } else if (!path.empty() && path.front() == '/') {
        result = std::string(path);
    } else {
        return std::nullopt;
    }
    // "$HOME/" alone means the folder is switched off; fall back like xdg-user-dir does.
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    if (result == home) {
        return std::nullopt;
    }
    return result;
}

}  // namespace

std::optional<std::string> UserDirectories::documents() {
    const auto home = absoluteEnv("HOME");
    if (!home) {
        return std::nullopt;
    }
    const std::string configHome = absoluteEnv("XDG_CONFIG_HOME").value_or(*home + "/.config");
    std::ifstream file(configHome + "/user-dirs.dirs");
    std::string line;
    while (std::getline(file, line)) {
        // A rejected line does not stop the scan, since a later line may still hold a valid entry.
        if (auto path = parseEntry(line, *home)) {
            return path;
        }
    }
    return *home + "/Documents";
}

}  // namespace marv::platform
