#include "sharing/MediaFiles.h"

#include <filesystem>

#include "platform/UserDirectories.h"
#include "rtc/AudioConfig.h"
#include "rtc/MatroskaAudioFileWriter.h"
#include "rtc/MatroskaVideoFileWriter.h"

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

std::shared_ptr<rtc::AudioRecorder> audioRecorder(const std::string& folder,
                                                  std::string_view prefix, rtc::AudioCodec format) {
    return std::make_shared<rtc::MatroskaAudioFileWriter>(
        recordingFile(folder, prefix, rtc::toString(format)), format,
        rtc::AudioConfig::forCodec(format));
}

std::shared_ptr<rtc::VideoRecorder> videoRecorder(const std::string& folder,
                                                  std::string_view prefix, rtc::VideoCodec format) {
    return std::make_shared<rtc::MatroskaVideoFileWriter>(
        recordingFile(folder, prefix, rtc::toString(format)), format);
}

}  // namespace marv::sharing::MediaFiles
