#include "sharing/MediaFiles.h"

#include <filesystem>

#include "platform/UserDirectories.h"

namespace marv::sharing::MediaFiles {

std::string recordingFolder() {
    return platform::UserDirectories::documents().value_or("");
}

std::string recordingFile(const std::string& folder, std::string_view prefix,
                          std::string_view formatName) {
    std::string name;
    name.append(prefix).append(formatName).append(kExtension);
    return (std::filesystem::path(folder) / name).string();
}

}  // namespace marv::sharing::MediaFiles
