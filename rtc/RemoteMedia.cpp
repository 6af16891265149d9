/*
 * Receives encoded audio and video from a remote peer and routes each by codec to a branch holding
 * its decoder, output and optional recorder. initialize builds the branches once through the
 * creation hooks without the media mutex, then stores them under it. The push methods look up a
 * branch under that mutex, decode under the branch's own lock, record, and hand results to the
 * view or audio sink. destroy moves the view and branches out under the mutex and releases them
 * afterwards, so a push that already holds a branch finishes with it.
 */
#include "rtc/RemoteMedia.h"

#include <stdexcept>
#include <string>

#include "rtc/Exception.h"
#include "rtc/G722Decoder.h"
#include "rtc/Log.h"
#include "rtc/MediaClock.h"
#include "rtc/MediaLifecycle.h"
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
    // Audio is built before video; a kind disabled at construction gets no branches from here.
    MediaLifecycle::initializeOnce(mutex_, state_, [this] {
        if (!disableAudio_) {
            initializeAudio();
        }
        if (!disableVideo_) {
            initializeVideo();
        }
    });
}

void RemoteMedia::initializeAudio() {
    using Hook = std::shared_ptr<AudioDecoder> (RemoteMedia::*)(AudioConfig);
    // In the stack's order of preference (kAudioCodecs).
    static constexpr std::pair<AudioCodec, Hook> kHooks[] = {
        {AudioCodec::Opus, &RemoteMedia::createOpusDecoder},
        {AudioCodec::G722, &RemoteMedia::createG722Decoder},
        {AudioCodec::PCMU, &RemoteMedia::createPcmuDecoder},
        {AudioCodec::PCMA, &RemoteMedia::createPcmaDecoder},
    };
    auto branches = AudioBranches::make(
        kHooks,
        [this](const auto& hook) -> std::shared_ptr<AudioBranch> {
            // Each table entry pairs a codec with the member function that makes its decoder; a
            // null decoder makes the factory return null for that codec.
            auto [codec, create] = hook;
            auto decoder = (this->*create)(AudioConfig::forCodec(codec));
            if (!decoder) {
                return nullptr;
            }
            auto branch = std::make_shared<AudioBranch>();
            branch->codec = codec;
            // The sink is sized from the decoder's output config, which is read before the decoder
            // is moved into the branch.
            branch->sink = createAudioSink(decoder->outputConfig());
            branch->decoder = std::move(decoder);
            branch->recorder = createAudioRecorder(codec);
            return branch;
        },
        MediaTexts::kNoAudioDecoder);
    // Branches are built without the lock and published in one assignment under it.
    std::lock_guard lock(mutex_);
    audioBranches_ = std::move(branches);
}

void RemoteMedia::initializeVideo() {
    using Hook = std::shared_ptr<VideoDecoder> (RemoteMedia::*)();
    // In the stack's order of preference (kVideoCodecs).
    static constexpr std::pair<VideoCodec, Hook> kHooks[] = {
        {VideoCodec::VP8, &RemoteMedia::createVp8Decoder},
        {VideoCodec::H264, &RemoteMedia::createH264Decoder},
        {VideoCodec::VP9, &RemoteMedia::createVp9Decoder},
    };
    // The view is made before the branches so that each converter can target the format the view
    // takes in.
    auto view = createViewSink();
    auto branches = VideoBranches::make(
        kHooks,
        [this, &view](const auto& hook) -> std::shared_ptr<VideoBranch> {
            auto [codec, create] = hook;
            auto decoder = (this->*create)();
            if (!decoder) {
                return nullptr;
            }
            auto branch = std::make_shared<VideoBranch>();
            branch->codec = codec;
            // The view's wanted format wins; with no view, or a view that names none, the
            // converter targets the decoder's own output format.
            VideoFormat target =
                (view ? view->inputFormat() : std::nullopt).value_or(decoder->outputFormat());
            branch->converter = createImageConverter(target);
            branch->decoder = std::move(decoder);
            branch->recorder = createVideoRecorder(codec);
            return branch;
        },
        MediaTexts::kNoVideoDecoder);
    std::lock_guard lock(mutex_);
    viewSink_ = std::move(view);
    videoBranches_ = std::move(branches);
}

// Only the first call releases anything. Members are moved out under the lock and destroyed after
// it, so no sink or recorder destroy runs with the media mutex held.
void RemoteMedia::destroy() {
    std::shared_ptr<VideoSink> view;
    VideoBranches videoBranches;
    AudioBranches audioBranches;
    {
        std::lock_guard lock(mutex_);
        if (!MediaLifecycle::markDestroyed(state_)) {
            return;
        }
        view = std::move(viewSink_);
        videoBranches = videoBranches_.take();
        audioBranches = audioBranches_.take();
    }
    if (view) {
        view->destroy();
    }
    // Release order is the view, then video recorders, then audio sinks, then audio recorders.
    videoBranches.destroyRecorders();
    for (const auto& branch : audioBranches.all()) {
        if (branch->sink) {
            branch->sink->destroy();
        }
    }
    audioBranches.destroyRecorders();
}

RemoteMedia::State RemoteMedia::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<VideoCodec> RemoteMedia::videoDecoderCodecs() const {
    std::lock_guard lock(mutex_);
    return videoBranches_.codecs();
}

std::vector<AudioCodec> RemoteMedia::audioDecoderCodecs() const {
    std::lock_guard lock(mutex_);
    return audioBranches_.codecs();
}

std::shared_ptr<RemoteMedia::VideoBranch> RemoteMedia::videoBranch(VideoCodec codec) const {
    std::lock_guard lock(mutex_);
    return videoBranches_.find(codec);
}

std::shared_ptr<RemoteMedia::AudioBranch> RemoteMedia::audioBranch(AudioCodec codec) const {
    std::lock_guard lock(mutex_);
    return audioBranches_.find(codec);
}

void RemoteMedia::pushEncodedVideo(VideoCodec codec, const EncodedVideoFrame& frame) {
    // The returned shared_ptr keeps the branch alive even if destroy runs meanwhile.
    auto branch = videoBranch(codec);
    // Frames for a codec without a branch, and frames with missing or empty bytes, are dropped
    // silently.
    if (!branch || !frame.data || frame.data->empty()) {
        return;
    }
    std::shared_ptr<VideoSink> view = videoSink();
    try {
        std::optional<VideoBuffer> picture;
        {
            std::lock_guard lock(branch->decodeMutex);
            // Only decoding is serialised; recording, conversion and display run without the
            // branch lock.
            picture = branch->decoder->decode(frame);
        }
        // The encoded frame is recorded even when the decoder yields no picture.
        if (branch->recorder) {
            branch->recorder->write(frame);
        }
        if (!picture || !view) {
            return;
        }
        VideoBuffer shown = branch->converter ? branch->converter->convert(*picture) : *picture;
        // A zero timestamp is treated as unstamped, so the display time from the stack's clock is
        // used.
        std::uint64_t timestampUs =
            frame.timestampUs != 0 ? frame.timestampUs : MediaClock::nowUs();
        view->processFrame(VideoFrame(std::move(shown), timestampUs));
    } catch (...) {
        Log::error(MediaTexts::kLogTag, Log::format(MediaTexts::kDecodingFailed, {toString(codec)}),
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
            // The recorder stamps each packet with the stack's clock at arrival.
            branch->recorder->write(packet, MediaClock::nowUs());
        }
        // Nothing is written when there is no sink or the packet decoded to no samples.
        if (branch->sink && !pcm.empty()) {
            branch->sink->write(pcm);
        }
    } catch (...) {
        Log::error(MediaTexts::kLogTag, Log::format(MediaTexts::kDecodingFailed, {toString(codec)}),
                   std::current_exception());
    }
}

std::shared_ptr<VideoSink> RemoteMedia::videoSink() const {
    std::lock_guard lock(mutex_);
    return viewSink_;
}

std::shared_ptr<ImageViewSink> RemoteMedia::viewSink() const {
    // Null when there is no view or the view is not an ImageViewSink.
    return std::dynamic_pointer_cast<ImageViewSink>(videoSink());
}

std::shared_ptr<AudioSink> RemoteMedia::audioSink(AudioCodec codec) const {
    auto branch = audioBranch(codec);
    // Null when no branch exists for the codec.
    return branch ? branch->sink : nullptr;
}

std::vector<std::shared_ptr<VideoRecorder>> RemoteMedia::videoRecorders() const {
    std::lock_guard lock(mutex_);
    return videoBranches_.recorders();
}

std::vector<std::shared_ptr<AudioRecorder>> RemoteMedia::audioRecorders() const {
    std::lock_guard lock(mutex_);
    return audioBranches_.recorders();
}

// The given config is not used; the G722Decoder is built with its own defaults.
std::shared_ptr<AudioDecoder> RemoteMedia::createG722Decoder(AudioConfig) {
    return std::make_shared<G722Decoder>();
}

}  // namespace marv::rtc
