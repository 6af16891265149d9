#pragma once

#include <memory>
#include <string>

#include "rtc/RemoteMedia.h"

namespace marv::sharing {

// The media a peer sends here, one per peer connection. Its hook answers are the application's
// codec choices: VP8 video is decoded (H.264 and VP9 are not) into an image-view sink; Opus,
// G.722, PCMU and PCMA audio is decoded and played through the default audio output. Recorder
// hooks answer Matroska writers in recordingPath(), made deactivated and never activated.
// Construction initialises the media: every hook has been answered once it returns (and a
// refusal of the stack throws rtc::Exception from the constructor).
class RemoteMedia : public rtc::RemoteMedia {
public:
    RemoteMedia(bool disableAudio, bool disableVideo, std::shared_ptr<rtc::AecContext> aec);

    // The user's Documents folder, fixed at construction; empty when there is none.
    const std::string& recordingPath() const { return recordingPath_; }

protected:
    std::shared_ptr<rtc::AudioSink> createAudioSink(rtc::AudioConfig config) override;
    std::shared_ptr<rtc::VideoSink> createViewSink() override;
    std::shared_ptr<rtc::ImageConverter> createImageConverter(
        rtc::VideoFormat outputFormat) override;
    std::shared_ptr<rtc::VideoDecoder> createVp8Decoder() override;
    std::shared_ptr<rtc::VideoDecoder> createH264Decoder() override;
    std::shared_ptr<rtc::VideoDecoder> createVp9Decoder() override;
    std::shared_ptr<rtc::AudioDecoder> createOpusDecoder(rtc::AudioConfig config) override;
    std::shared_ptr<rtc::AudioDecoder> createPcmaDecoder(rtc::AudioConfig config) override;
    std::shared_ptr<rtc::AudioDecoder> createPcmuDecoder(rtc::AudioConfig config) override;
    std::shared_ptr<rtc::AudioRecorder> createAudioRecorder(rtc::AudioCodec inputFormat) override;
    std::shared_ptr<rtc::VideoRecorder> createVideoRecorder(rtc::VideoCodec inputFormat) override;

private:
    std::string recordingPath_;
};

}  // namespace marv::sharing
