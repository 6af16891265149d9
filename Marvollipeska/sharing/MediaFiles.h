#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "rtc/AudioRecorder.h"
#include "rtc/MediaCodecs.h"
#include "rtc/VideoRecorder.h"

// Where the media objects would put their recordings, and the recorders they answer with.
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

// Matroska writers for folder / (prefix + the format's name + ".mkv"), made deactivated.
std::shared_ptr<rtc::AudioRecorder> audioRecorder(const std::string& folder,
                                                  std::string_view prefix, rtc::AudioCodec format);
std::shared_ptr<rtc::VideoRecorder> videoRecorder(const std::string& folder,
                                                  std::string_view prefix, rtc::VideoCodec format);

}  // namespace marv::sharing::MediaFiles
