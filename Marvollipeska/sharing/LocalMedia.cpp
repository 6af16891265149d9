/*
 * Answers the media stack's creation hooks with concrete sources, converters, encoders and
 * recorders. Each hook builds a new object on every call, except the VP9 hook, which builds none.
 * Both recorder hooks use the folder captured at construction and a local file prefix from
 * MediaFiles.
 */
#include "sharing/LocalMedia.h"

#include "rtc/AudioCaptureSource.h"
#include "rtc/G711Encoder.h"
#include "rtc/H264Encoder.h"
#include "rtc/OpusEncoder.h"
#include "rtc/Vp8Encoder.h"
#include "sharing/MediaFiles.h"

namespace marv::sharing {

LocalMedia::LocalMedia(bool disableAudio, bool disableVideo, std::shared_ptr<rtc::AecContext> aec)
    : rtc::LocalMedia(disableAudio, disableVideo, std::move(aec)),
      recordingPath_(MediaFiles::recordingFolder()) {}

std::shared_ptr<rtc::AudioSource> LocalMedia::createAudioSource(rtc::AudioConfig config) {
    // Never asked in this application: screen sharing builds its local media with audio off.
    return std::make_shared<rtc::AudioCaptureSource>(config);
}

std::shared_ptr<rtc::ImageConverter> LocalMedia::createImageConverter(
    rtc::VideoFormat outputFormat) {
    return std::make_shared<rtc::ImageConverter>(outputFormat);
}

std::shared_ptr<rtc::VideoEncoder> LocalMedia::createVp8Encoder() {
    return std::make_shared<rtc::Vp8Encoder>();
}

std::shared_ptr<rtc::VideoEncoder> LocalMedia::createH264Encoder() {
    return std::make_shared<rtc::H264Encoder>();
}

std::shared_ptr<rtc::VideoEncoder> LocalMedia::createVp9Encoder() {
    // Returns null: this is the one video encoder hook that makes no encoder.
    return nullptr;
}

std::shared_ptr<rtc::AudioEncoder> LocalMedia::createOpusEncoder(rtc::AudioConfig config) {
    return std::make_shared<rtc::OpusEncoder>(config);
}

std::shared_ptr<rtc::AudioEncoder> LocalMedia::createPcmaEncoder(rtc::AudioConfig) {
    // The config is not passed on; the encoder is given only its codec, A-law here and µ-law in
    // the PCMU hook.
    return std::make_shared<rtc::G711Encoder>(rtc::AudioCodec::PCMA);
}

std::shared_ptr<rtc::AudioEncoder> LocalMedia::createPcmuEncoder(rtc::AudioConfig) {
    return std::make_shared<rtc::G711Encoder>(rtc::AudioCodec::PCMU);
}

std::shared_ptr<rtc::AudioRecorder> LocalMedia::createAudioRecorder(rtc::AudioCodec inputFormat) {
    return MediaFiles::audioRecorder(recordingPath_, MediaFiles::kLocalAudioPrefix, inputFormat);
}

std::shared_ptr<rtc::VideoRecorder> LocalMedia::createVideoRecorder(rtc::VideoCodec inputFormat) {
    return MediaFiles::videoRecorder(recordingPath_, MediaFiles::kLocalVideoPrefix, inputFormat);
}

}  // namespace marv::sharing
