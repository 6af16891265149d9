#pragma once

#include <memory>
#include <string>

#include "rtc/LocalMedia.h"

namespace marv::sharing {

// The application's local media: its answers to the stack's hooks are its codec choices. It
// sends VP8 (libvpx) and H.264 (openh264), never VP9; its audio answers (Opus, G.711 A-law and
// µ-law encoders) are never asked for in this application, whose local media has audio disabled.
// Recorder hooks answer Matroska writers in recordingPath(), made deactivated and never activated,
// so no file is ever created. Initialising is left to the creator.
class LocalMedia : public rtc::LocalMedia {
public:
    LocalMedia(bool disableAudio, bool disableVideo, std::shared_ptr<rtc::AecContext> aec);

    // The user's Documents folder, fixed at construction; empty when there is none.
    const std::string& recordingPath() const { return recordingPath_; }

protected:
    std::shared_ptr<rtc::AudioSource> createAudioSource(rtc::AudioConfig config) override;
    std::shared_ptr<rtc::ImageConverter> createImageConverter(
        rtc::VideoFormat outputFormat) override;
    std::shared_ptr<rtc::VideoEncoder> createVp8Encoder() override;
    std::shared_ptr<rtc::VideoEncoder> createH264Encoder() override;
    std::shared_ptr<rtc::VideoEncoder> createVp9Encoder() override;
    std::shared_ptr<rtc::AudioEncoder> createOpusEncoder(rtc::AudioConfig config) override;
    std::shared_ptr<rtc::AudioEncoder> createPcmaEncoder(rtc::AudioConfig config) override;
    std::shared_ptr<rtc::AudioEncoder> createPcmuEncoder(rtc::AudioConfig config) override;
    std::shared_ptr<rtc::AudioRecorder> createAudioRecorder(rtc::AudioCodec inputFormat) override;
    std::shared_ptr<rtc::VideoRecorder> createVideoRecorder(rtc::VideoCodec inputFormat) override;

private:
    std::string recordingPath_;
};

}  // namespace marv::sharing
