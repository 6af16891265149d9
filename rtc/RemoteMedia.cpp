#include "rtc/RemoteMedia.h"

#include <stdexcept>
#include <string>

#include "rtc/Exception.h"
#include "rtc/G722Decoder.h"
#include "rtc/Log.h"
#include "rtc/MediaClock.h"
#include "rtc/MediaTexts.h"

namespace marv::rtc {

struct RemoteMedia::VideoBranch {
    VideoCodec codec;
    std::shared_ptr<VideoDecoder> decoder;
    std::shared_ptr<ImageConverter> converter;
    std::shared_ptr<VideoRecorder> recorder;
    std::mutex decodeMutex;  // a decoder is used by one thread at a time
};

struct RemoteMedia::AudioBranch {
    AudioCodec codec;
    std::shared_ptr<AudioDecoder> decoder;
    std::shared_ptr<AudioSink> sink;
    std::shared_ptr<AudioRecorder> recorder;
    std::mutex decodeMutex;
};

RemoteMedia::RemoteMedia(bool disableAudio, bool disableVideo, std::shared_ptr<AecContext> aec)
    : disableAudio_(disableAudio), disableVideo_(disableVideo), aec_(std::move(aec)) {}

RemoteMedia::~RemoteMedia() = default;

void RemoteMedia::initialize() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Destroyed) {
            throw std::logic_error(std::string(MediaTexts::kMediaDestroyed));
        }
        if (state_ != State::New) {
            throw std::logic_error(std::string(MediaTexts::kMediaAlreadyInitialized));
        }
    }
    // The hooks run without any lock of this media held.
    if (!disableAudio_) {
        initializeAudio();
    }
    if (!disableVideo_) {
        initializeVideo();
    }
    std::lock_guard lock(mutex_);
    if (state_ == State::New) {
        state_ = State::Initialized;
    }
}

void RemoteMedia::initializeAudio() {
    std::vector<std::shared_ptr<AudioBranch>> branches;
    for (AudioCodec codec : kAudioCodecs) {
        AudioConfig config = AudioConfig::forCodec(codec);
        std::shared_ptr<AudioDecoder> decoder;
        switch (codec) {
            case AudioCodec::Opus:
                decoder = createOpusDecoder(config);
                break;
            case AudioCodec::G722:
                decoder = createG722Decoder(config);
                break;
            case AudioCodec::PCMU:
                decoder = createPcmuDecoder(config);
                break;
            case AudioCodec::PCMA:
                decoder = createPcmaDecoder(config);
                break;
        }
        if (!decoder) {
            continue;
        }
        auto branch = std::make_shared<AudioBranch>();
        branch->codec = codec;
        branch->sink = createAudioSink(decoder->outputConfig());
        branch->decoder = std::move(decoder);
        branch->recorder = createAudioRecorder(codec);
        branches.push_back(std::move(branch));
    }
    if (branches.empty()) {
        throw Exception(std::string(MediaTexts::kNoAudioDecoder));
    }
    std::lock_guard lock(mutex_);
    audioBranches_ = std::move(branches);
}

void RemoteMedia::initializeVideo() {
    auto view = createViewSink();
    std::vector<std::shared_ptr<VideoBranch>> branches;
    for (VideoCodec codec : kVideoCodecs) {
        std::shared_ptr<VideoDecoder> decoder;
        switch (codec) {
            case VideoCodec::VP8:
                decoder = createVp8Decoder();
                break;
            case VideoCodec::H264:
                decoder = createH264Decoder();
                break;
            case VideoCodec::VP9:
                decoder = createVp9Decoder();
                break;
        }
        if (!decoder) {
            continue;
        }
        auto branch = std::make_shared<VideoBranch>();
        branch->codec = codec;
        VideoFormat target =
            (view ? view->inputFormat() : std::nullopt).value_or(decoder->outputFormat());
        branch->converter = createImageConverter(target);
        branch->decoder = std::move(decoder);
        branch->recorder = createVideoRecorder(codec);
        branches.push_back(std::move(branch));
    }
    if (branches.empty()) {
        throw Exception(std::string(MediaTexts::kNoVideoDecoder));
    }
    std::lock_guard lock(mutex_);
    viewSink_ = std::move(view);
    videoBranches_ = std::move(branches);
}

void RemoteMedia::destroy() {
    std::shared_ptr<VideoSink> view;
    std::vector<std::shared_ptr<VideoBranch>> videoBranches;
    std::vector<std::shared_ptr<AudioBranch>> audioBranches;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Destroyed) {
            return;
        }
        state_ = State::Destroyed;
        view = std::move(viewSink_);
        videoBranches = std::move(videoBranches_);
        audioBranches = std::move(audioBranches_);
    }
    if (view) {
        view->destroy();
    }
    for (auto& branch : videoBranches) {
        if (branch->recorder) {
            branch->recorder->destroy();
        }
    }
    for (auto& branch : audioBranches) {
        if (branch->sink) {
            branch->sink->destroy();
        }
        if (branch->recorder) {
            branch->recorder->destroy();
        }
    }
}

RemoteMedia::State RemoteMedia::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<VideoCodec> RemoteMedia::videoDecoderCodecs() const {
    std::lock_guard lock(mutex_);
    std::vector<VideoCodec> codecs;
    for (auto& branch : videoBranches_) {
        codecs.push_back(branch->codec);
    }
    return codecs;
}

std::vector<AudioCodec> RemoteMedia::audioDecoderCodecs() const {
    std::lock_guard lock(mutex_);
    std::vector<AudioCodec> codecs;
    for (auto& branch : audioBranches_) {
        codecs.push_back(branch->codec);
    }
    return codecs;
}

std::shared_ptr<RemoteMedia::VideoBranch> RemoteMedia::videoBranch(VideoCodec codec) const {
    std::lock_guard lock(mutex_);
    for (auto& branch : videoBranches_) {
        if (branch->codec == codec) {
            return branch;
        }
    }
    return nullptr;
}

std::shared_ptr<RemoteMedia::AudioBranch> RemoteMedia::audioBranch(AudioCodec codec) const {
    std::lock_guard lock(mutex_);
    for (auto& branch : audioBranches_) {
        if (branch->codec == codec) {
            return branch;
        }
    }
    return nullptr;
}

void RemoteMedia::pushEncodedVideo(VideoCodec codec, const EncodedVideoFrame& frame) {
    auto branch = videoBranch(codec);
    if (!branch || !frame.data || frame.data->empty()) {
        return;
    }
    std::shared_ptr<VideoSink> view = videoSink();
    try {
        std::optional<VideoBuffer> picture;
        {
            std::lock_guard lock(branch->decodeMutex);
            picture = branch->decoder->decode(frame);
        }
        if (branch->recorder) {
            branch->recorder->write(frame);
        }
        if (!picture || !view) {
            return;
        }
        VideoBuffer shown = branch->converter ? branch->converter->convert(*picture) : *picture;
        std::uint64_t timestampUs =
            frame.timestampUs != 0 ? frame.timestampUs : MediaClock::nowUs();
        view->processFrame(VideoFrame(std::move(shown), timestampUs));
    } catch (...) {
        Log::error(MediaTexts::kLogTag, std::string(toString(codec)) + " decoding failed",
                   std::current_exception());
    }
}

void RemoteMedia::pushEncodedAudio(AudioCodec codec, const std::uint8_t* data, std::size_t size,
                                   std::uint32_t rtpTimestamp) {
    auto branch = audioBranch(codec);
    if (!branch || data == nullptr || size == 0) {
        return;
    }
    std::span<const std::uint8_t> packet(data, size);
    try {
        std::vector<std::int16_t> pcm;
        {
            std::lock_guard lock(branch->decodeMutex);
            pcm = branch->decoder->decode(packet);
        }
        if (branch->recorder) {
            branch->recorder->write(packet, MediaClock::nowUs());
        }
        if (branch->sink && !pcm.empty()) {
            branch->sink->write(pcm);
        }
    } catch (...) {
        Log::error(MediaTexts::kLogTag, std::string(toString(codec)) + " decoding failed",
                   std::current_exception());
    }
}

std::shared_ptr<VideoSink> RemoteMedia::videoSink() const {
    std::lock_guard lock(mutex_);
    return viewSink_;
}

std::shared_ptr<ImageViewSink> RemoteMedia::viewSink() const {
    return std::dynamic_pointer_cast<ImageViewSink>(videoSink());
}

std::shared_ptr<AudioSink> RemoteMedia::audioSink(AudioCodec codec) const {
    auto branch = audioBranch(codec);
    return branch ? branch->sink : nullptr;
}

std::vector<std::shared_ptr<VideoRecorder>> RemoteMedia::videoRecorders() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<VideoRecorder>> recorders;
    for (auto& branch : videoBranches_) {
        if (branch->recorder) {
            recorders.push_back(branch->recorder);
        }
    }
    return recorders;
}

std::vector<std::shared_ptr<AudioRecorder>> RemoteMedia::audioRecorders() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<AudioRecorder>> recorders;
    for (auto& branch : audioBranches_) {
        if (branch->recorder) {
            recorders.push_back(branch->recorder);
        }
    }
    return recorders;
}

std::shared_ptr<AudioSink> RemoteMedia::createAudioSink(AudioConfig) {
    return nullptr;
}
std::shared_ptr<VideoSink> RemoteMedia::createViewSink() {
    return nullptr;
}
std::shared_ptr<ImageConverter> RemoteMedia::createImageConverter(VideoFormat) {
    return nullptr;
}
std::shared_ptr<VideoDecoder> RemoteMedia::createVp8Decoder() {
    return nullptr;
}
std::shared_ptr<VideoDecoder> RemoteMedia::createH264Decoder() {
    return nullptr;
}
std::shared_ptr<VideoDecoder> RemoteMedia::createVp9Decoder() {
    return nullptr;
}
std::shared_ptr<AudioDecoder> RemoteMedia::createOpusDecoder(AudioConfig) {
    return nullptr;
}
std::shared_ptr<AudioDecoder> RemoteMedia::createG722Decoder(AudioConfig) {
    return std::make_shared<G722Decoder>();
}
std::shared_ptr<AudioDecoder> RemoteMedia::createPcmuDecoder(AudioConfig) {
    return nullptr;
}
std::shared_ptr<AudioDecoder> RemoteMedia::createPcmaDecoder(AudioConfig) {
    return nullptr;
}
std::shared_ptr<AudioRecorder> RemoteMedia::createAudioRecorder(AudioCodec) {
    return nullptr;
}
std::shared_ptr<VideoRecorder> RemoteMedia::createVideoRecorder(VideoCodec) {
    return nullptr;
}

}  // namespace marv::rtc
