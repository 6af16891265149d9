#include "sharing/RemoteMedia.h"

#include "rtc/AudioPlaybackSink.h"
#include "rtc/G711Decoder.h"
#include "rtc/ImageViewSink.h"
#include "rtc/OpusDecoder.h"
#include "rtc/Vp8Decoder.h"
#include "sharing/MediaFiles.h"

namespace marv::sharing {

RemoteMedia::RemoteMedia(bool disableAudio, bool disableVideo, std::shared_ptr<rtc::AecContext> aec)
    : rtc::RemoteMedia(disableAudio, disableVideo, std::move(aec)),
      recordingPath_(MediaFiles::recordingFolder()) {
    // Every hook answers from this class: the object is fully built up to here.
    initialize();
}

std::shared_ptr<rtc::AudioSink> RemoteMedia::createAudioSink(rtc::AudioConfig config) {
    return std::make_shared<rtc::AudioPlaybackSink>(config);
}

std::shared_ptr<rtc::VideoSink> RemoteMedia::createViewSink() {
    return std::make_shared<rtc::ImageViewSink>();
}

std::shared_ptr<rtc::ImageConverter> RemoteMedia::createImageConverter(
    rtc::VideoFormat outputFormat) {
    return std::make_shared<rtc::ImageConverter>(outputFormat);
}

std::shared_ptr<rtc::VideoDecoder> RemoteMedia::createVp8Decoder() {
    return std::make_shared<rtc::Vp8Decoder>();
}

std::shared_ptr<rtc::VideoDecoder> RemoteMedia::createH264Decoder() {
    return nullptr;
}

std::shared_ptr<rtc::VideoDecoder> RemoteMedia::createVp9Decoder() {
    return nullptr;
}

std::shared_ptr<rtc::AudioDecoder> RemoteMedia::createOpusDecoder(rtc::AudioConfig config) {
    return std::make_shared<rtc::OpusDecoder>(config);
}

std::shared_ptr<rtc::AudioDecoder> RemoteMedia::createPcmaDecoder(rtc::AudioConfig) {
    return std::make_shared<rtc::G711Decoder>(rtc::AudioCodec::PCMA);
}

std::shared_ptr<rtc::AudioDecoder> RemoteMedia::createPcmuDecoder(rtc::AudioConfig) {
    return std::make_shared<rtc::G711Decoder>(rtc::AudioCodec::PCMU);
}

std::shared_ptr<rtc::AudioRecorder> RemoteMedia::createAudioRecorder(rtc::AudioCodec inputFormat) {
    return MediaFiles::audioRecorder(recordingPath_, MediaFiles::kRemoteAudioPrefix, inputFormat);
}

std::shared_ptr<rtc::VideoRecorder> RemoteMedia::createVideoRecorder(rtc::VideoCodec inputFormat) {
    return MediaFiles::videoRecorder(recordingPath_, MediaFiles::kRemoteVideoPrefix, inputFormat);
}

}  // namespace marv::sharing
