#pragma once

#include <string>
#include <string_view>

// Where the media objects would put their recordings.
namespace marv::sharing::MediaFiles {

inline constexpr std::string_view kLocalAudioPrefix = "local-audio-";
inline constexpr std::string_view kLocalVideoPrefix = "local-video-";
inline constexpr std::string_view kRemoteAudioPrefix = "remote-audio-";
inline constexpr std::string_view kRemoteVideoPrefix = "remote-video-";
inline constexpr std::string_view kExtension = ".mkv";

// The first entry of the user's Documents folders, or empty when there is none.
std::string recordingFolder();
// folder / (prefix + formatName + ".mkv").
std::string recordingFile(const std::string& folder, std::string_view prefix,
                          std::string_view formatName);

}  // namespace marv::sharing::MediaFiles
