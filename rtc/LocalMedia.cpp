/*
 * Builds and runs the local audio and video media. initialize runs once, and only on an instance
 * owned by a shared_ptr, creating the sources and one branch per codec whose encoder can be made.
 * start and stop drive the sources through promises and record the state, and destroy tears
 * everything down. Video frames reach onFrame through a handler that holds the media weakly;
 * onFrame copies what it needs under mutex_ and converts, encodes and delivers without holding it.
 */
#include "rtc/LocalMedia.h"

#include <stdexcept>
#include <string>

#include "rtc/Exception.h"
#include "rtc/G722Encoder.h"
#include "rtc/Log.h"
#include "rtc/MediaLifecycle.h"
#include "rtc/MediaTexts.h"

namespace marv::rtc {

namespace {

// What an audio source is asked to capture: the richest shape any encoder takes.
constexpr AudioConfig kSourceConfig{48000, 2};

std::exception_ptr makeError(std::string_view text) {
    return std::make_exception_ptr(Exception(std::string(text)));
}

}  // namespace

// One encoding path per video codec: the converter turns source frames into the encoder's input
// format, and keyFrameRequested carries a pending request from any thread to the next encode.
struct LocalMedia::VideoBranch {
    VideoCodec codec;
    std::shared_ptr<VideoEncoder> encoder;
    std::shared_ptr<ImageConverter> converter;
    std::shared_ptr<VideoRecorder> recorder;
    std::map<std::uint64_t, EncodedVideoSink> sinks;  // guarded by LocalMedia::mutex_
    std::atomic<bool> keyFrameRequested{false};
    std::mutex encodeMutex;  // an encoder is used by one thread at a time
};

struct LocalMedia::AudioBranch {
    AudioCodec codec;
    std::shared_ptr<AudioEncoder> encoder;
    std::shared_ptr<AudioRecorder> recorder;
};

LocalMedia::LocalMedia(bool disableAudio, bool disableVideo, std::shared_ptr<AecContext> aec)
    : disableAudio_(disableAudio), disableVideo_(disableVideo), aec_(std::move(aec)) {}

LocalMedia::~LocalMedia() {
    // Frame handlers hold this media weakly, so none can be running on it now; what remains is to
    // let go of the components.
    std::shared_ptr<VideoSource> source;
    {
        std::lock_guard lock(mutex_);
        source = videoSource_;
    }
    // After destroy the source is null and the id is 0, so the handler is never removed twice.
    if (source && frameHandlerId_ != 0) {
        source->removeFrameHandler(frameHandlerId_);
    }
}

void LocalMedia::initialize() {
    MediaLifecycle::initializeOnce(mutex_, state_, [this] {
        // A media not owned by a shared_ptr is refused, since the frame handler needs
        // weak_from_this and start needs shared_from_this.
        if (weak_from_this().expired()) {
            throw std::logic_error(std::string(MediaTexts::kLocalMediaNotShared));
        }
        if (!disableAudio_) {
            initializeAudio();
        }
        if (!disableVideo_) {
            initializeVideo();
        }
    });
}

void LocalMedia::initializeAudio() {
    using Hook = std::shared_ptr<AudioEncoder> (LocalMedia::*)(AudioConfig);
    // In the stack's order of preference (kAudioCodecs).
    static constexpr std::pair<AudioCodec, Hook> kHooks[] = {
        {AudioCodec::Opus, &LocalMedia::createOpusEncoder},
        {AudioCodec::G722, &LocalMedia::createG722Encoder},
        {AudioCodec::PCMU, &LocalMedia::createPcmuEncoder},
        {AudioCodec::PCMA, &LocalMedia::createPcmaEncoder},
    };
    // The source captures 48 kHz stereo, while each encoder gets its codec's own configuration;
    // the factory returns null for a hook that makes no encoder.
    auto source = createAudioSource(kSourceConfig);
    auto branches = AudioBranches::make(
        kHooks,
        [this](const auto& hook) -> std::shared_ptr<AudioBranch> {
            auto [codec, create] = hook;
            auto encoder = (this->*create)(AudioConfig::forCodec(codec));
            if (!encoder) {
                return nullptr;
            }
            return std::make_shared<AudioBranch>(
                AudioBranch{codec, std::move(encoder), createAudioRecorder(codec)});
        },
        MediaTexts::kNoAudioEncoder);
    std::lock_guard lock(mutex_);
    audioSource_ = std::move(source);
    audioBranches_ = std::move(branches);
}

void LocalMedia::initializeVideo() {
    auto source = createVideoSource();
    auto view = createViewSink();
    std::shared_ptr<ImageConverter> viewConverter;
    // Without a source the format falls back to ARGB. A view that names no input format gets a
    // converter to the source's own format, through which pictures pass unchanged.
    VideoFormat sourceFormat = source ? source->outputFormat() : VideoFormat::ARGB;
    if (view) {
        viewConverter = createImageConverter(view->inputFormat().value_or(sourceFormat));
    }

    using Hook = std::shared_ptr<VideoEncoder> (LocalMedia::*)();
    // In the stack's order of preference (kVideoCodecs).
    static constexpr std::pair<VideoCodec, Hook> kHooks[] = {
        {VideoCodec::VP8, &LocalMedia::createVp8Encoder},
        {VideoCodec::H264, &LocalMedia::createH264Encoder},
        {VideoCodec::VP9, &LocalMedia::createVp9Encoder},
    };
    auto branches = VideoBranches::make(
        kHooks,
        [this](const auto& hook) -> std::shared_ptr<VideoBranch> {
            auto [codec, create] = hook;
            auto encoder = (this->*create)();
            if (!encoder) {
                return nullptr;
            }
            auto branch = std::make_shared<VideoBranch>();
            branch->codec = codec;
            branch->converter = createImageConverter(encoder->inputFormat());
            branch->encoder = std::move(encoder);
            branch->recorder = createVideoRecorder(codec);
            return branch;
        },
        MediaTexts::kNoVideoEncoder);

    std::uint64_t handlerId = 0;
    if (source) {
        // Held weakly so that the source's handler keeps nothing alive; a frame that arrives after
        // the media is gone is dropped.
        std::weak_ptr<LocalMedia> weak = weak_from_this();
        handlerId = source->addFrameHandler([weak](const VideoFrame& frame) {
            if (auto self = weak.lock()) {
                self->onFrame(frame);
            }
        });
    }
    std::lock_guard lock(mutex_);
    videoSource_ = std::move(source);
    frameHandlerId_ = handlerId;
    viewSink_ = std::move(view);
    viewConverter_ = std::move(viewConverter);
    videoBranches_ = std::move(branches);
}

PromisePtr LocalMedia::start() {
    return switchSources(true);
}

PromisePtr LocalMedia::stop() {
    return switchSources(false);
}

// Starting runs audio->start and then video->start; stopping runs video->stop and then
// audio->stop. A missing source counts as an immediate success so the chain goes on. The sources
// are copied under the lock so that the chain runs without it.
PromisePtr LocalMedia::switchSources(bool starting) {
    std::shared_ptr<VideoSource> video;
    std::shared_ptr<AudioSource> audio;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::New) {
            return Promise::rejected(makeError(MediaTexts::kMediaNotInitialized));
        }
        if (state_ == State::Destroyed) {
            return Promise::rejected(makeError(MediaTexts::kMediaDestroyed));
        }
        video = videoSource_;
        audio = audioSource_;
    }
    // Audio starts first and stops last, around the video.
    auto first = [=]() -> PromisePtr {
        if (starting) {
            return audio ? audio->start() : Promise::resolved();
        }
        return video ? video->stop() : Promise::resolved();
    };
    auto second = [=](const Promise::Value&) -> PromisePtr {
        if (starting) {
            return video ? video->start() : Promise::resolved();
        }
        return audio ? audio->stop() : Promise::resolved();
    };
    auto self = shared_from_this();
    auto outcome = Promise::create();
    // A failure in either step goes to the error handler, which rejects the outcome and leaves
    // state_ as it was.
    first()->thenChain(second)->then(
        [self, outcome, starting](const Promise::Value&) {
            {
                std::lock_guard lock(self->mutex_);
                // A destroy that lands while the sources switch keeps Destroyed; Started or
                // Stopped never overwrites it.
                if (self->state_ != State::Destroyed) {
                    self->state_ = starting ? State::Started : State::Stopped;
                }
            }
            outcome->resolve(starting ? self->startedValue() : Promise::Value{});
        },
        [outcome](const std::exception_ptr& error) { outcome->reject(error); });
    return outcome;
}

void LocalMedia::destroy() {
    std::shared_ptr<VideoSource> video;
    std::uint64_t handlerId = 0;
    std::shared_ptr<VideoSink> view;
    VideoBranches videoBranches;
    std::shared_ptr<AudioSource> audio;
    AudioBranches audioBranches;
    {
        std::lock_guard lock(mutex_);
        // When markDestroyed reports false, nothing is torn down.
        if (!MediaLifecycle::markDestroyed(state_)) {
            return;
        }
        // Every component is moved out under the lock, so onFrame, which checks state_ under the
        // same lock, stops at once, and the teardown calls below run without mutex_ held.
        video = std::move(videoSource_);
        handlerId = frameHandlerId_;
        frameHandlerId_ = 0;
        view = std::move(viewSink_);
        viewConverter_.reset();
        videoBranches = videoBranches_.take();
        audio = std::move(audioSource_);
        audioBranches = audioBranches_.take();
        sinkCodecs_.clear();
    }
    if (video) {
        video->removeFrameHandler(handlerId);
        // The failure of this asynchronous destroy is only logged, with the source's label taken
        // beforehand.
        auto label = video->label();
        video->destroy()->fail([label](const std::exception_ptr& error) {
            Log::warn(MediaTexts::kLogTag, Log::format(MediaTexts::kSourceDestroyFailed,
                                                       {label, Exception::describe(error)}));
        });
    }
    if (view) {
        view->destroy();
    }
    videoBranches.destroyRecorders();
    if (audio) {
        audio->destroy();
    }
    audioBranches.destroyRecorders();
}

LocalMedia::State LocalMedia::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::shared_ptr<VideoSource> LocalMedia::videoSource() const {
    std::lock_guard lock(mutex_);
    return videoSource_;
}

std::shared_ptr<VideoSink> LocalMedia::viewSink() const {
    std::lock_guard lock(mutex_);
    return viewSink_;
}

std::shared_ptr<AudioSource> LocalMedia::audioSource() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

std::vector<VideoCodec> LocalMedia::videoEncoderCodecs() const {
    std::lock_guard lock(mutex_);
    return videoBranches_.codecs();
}

std::vector<AudioCodec> LocalMedia::audioEncoderCodecs() const {
    std::lock_guard lock(mutex_);
    return audioBranches_.codecs();
}

std::vector<std::shared_ptr<VideoRecorder>> LocalMedia::videoRecorders() const {
    std::lock_guard lock(mutex_);
    return videoBranches_.recorders();
}

// An id is handed out on every call, even when no branch has the codec or the sink is empty. Such
// an id is never put in sinkCodecs_, so removing it later does nothing.
std::uint64_t LocalMedia::addEncodedVideoSink(VideoCodec codec, EncodedVideoSink sink) {
    std::lock_guard lock(mutex_);
    auto id = nextSinkId_++;
    auto branch = videoBranches_.find(codec);
    if (!branch || !sink) {
        // Nothing encodes this codec: the id is valid but the sink never runs.
        return id;
    }
    if (branch->sinks.empty()) {
        // A new receiver cannot decode anything before a keyframe.
        branch->keyFrameRequested = true;
    }
    branch->sinks.emplace(id, std::move(sink));
    sinkCodecs_.emplace(id, codec);
    return id;
}

void LocalMedia::removeEncodedVideoSink(std::uint64_t id) {
    // Declared before the lock so that the removed sink is destroyed after mutex_ is released, and
    // whatever it captured is not released under the lock.
    EncodedVideoSink dropped;
    std::lock_guard lock(mutex_);
    auto it = sinkCodecs_.find(id);
    if (it == sinkCodecs_.end()) {
        return;
    }
    if (auto branch = videoBranches_.find(it->second)) {
        auto sinkIt = branch->sinks.find(id);
        if (sinkIt != branch->sinks.end()) {
            dropped = std::move(sinkIt->second);
            branch->sinks.erase(sinkIt);
        }
    }
    sinkCodecs_.erase(it);
}

void LocalMedia::requestKeyFrame(VideoCodec codec) {
    std::lock_guard lock(mutex_);
    // A codec with no branch is ignored; the flag is taken by the next frame that branch encodes.
    if (auto branch = videoBranches_.find(codec)) {
        branch->keyFrameRequested = true;
    }
}

// Branches and copies of their sinks are taken under the lock, so a sink removed in the meantime
// may still get this frame, and a sink added in the meantime waits for the next one.
void LocalMedia::onFrame(const VideoFrame& frame) {
    struct Work {
        std::shared_ptr<VideoBranch> branch;
        std::vector<EncodedVideoSink> sinks;
    };
    std::vector<Work> work;
    std::shared_ptr<VideoSink> view;
    std::shared_ptr<ImageConverter> viewConverter;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Destroyed) {
            return;
        }
        view = viewSink_;
        viewConverter = viewConverter_;
        for (const auto& branch : videoBranches_.all()) {
            Work item{branch, {}};
            for (auto& [id, sink] : branch->sinks) {
                item.sinks.push_back(sink);
            }
            work.push_back(std::move(item));
        }
    }

    const std::uint64_t timestampUs = frame.timestampUs();
    if (view) {
        try {
            VideoBuffer shown =
                viewConverter ? viewConverter->convert(frame.buffer()) : frame.buffer();
            view->processFrame(VideoFrame(std::move(shown), timestampUs));
        } catch (...) {
            Log::error(MediaTexts::kLogTag, std::string(MediaTexts::kLocalViewFailed),
                       std::current_exception());
        }
    }

    // Branches that want the same input format share one conversion.
    std::vector<VideoBuffer> converted;
    for (auto& item : work) {
        auto& branch = *item.branch;
        bool recording = branch.recorder && branch.recorder->active();
        // A branch with no sinks and no active recording skips conversion and encoding altogether.
        if (item.sinks.empty() && !recording) {
            continue;
        }
        try {
            VideoFormat wanted = branch.encoder->inputFormat();
            std::optional<VideoBuffer> input;
            // Input comes from the source frame when it already fits, then from a buffer an
            // earlier branch converted, and only then from this branch's converter: two branches
            // wanting I420 from an ARGB frame convert it just once.
            if (frame.buffer().format() == wanted) {
                input = frame.buffer();
            }
            for (auto& buffer : converted) {
                if (!input && buffer.format() == wanted) {
                    input = buffer;
                }
            }
            if (!input) {
                if (!branch.converter) {
                    // A branch without a converter skips this frame; a conversion the converter
                    // does not know throws and is logged below.
                    continue;
                }
                converted.push_back(branch.converter->convert(frame.buffer()));
                input = converted.back();
            }

            // exchange clears the request before encoding, so a request made during the encode
            // survives for the next frame.
            bool keyFrame = branch.keyFrameRequested.exchange(false);
            std::optional<EncodedVideoFrame> encoded;
            {
                std::lock_guard lock(branch.encodeMutex);
                encoded = branch.encoder->encode(*input, timestampUs, keyFrame);
            }
            if (!encoded) {
                if (keyFrame) {
                    // An encode that yields nothing puts the request back, so the keyframe is
                    // asked for again on the next frame.
                    branch.keyFrameRequested = true;
                }
                continue;
            }
            for (auto& sink : item.sinks) {
                // Each sink runs in its own try, so one that throws stops neither the other sinks
                // nor the recording.
                try {
                    sink(*encoded);
                } catch (...) {
                    Log::error(MediaTexts::kLogTag, std::string(MediaTexts::kEncodedSinkFailed),
                               std::current_exception());
                }
            }
            if (recording) {
                branch.recorder->write(*encoded);
            }
        } catch (...) {
            Log::error(MediaTexts::kLogTag,
                       Log::format(MediaTexts::kEncodingFailed, {toString(branch.codec)}),
                       std::current_exception());
        }
    }
}

Promise::Value LocalMedia::startedValue() {
    return shared_from_this();
}

// The configuration is not used: the G722Encoder is built without arguments.
std::shared_ptr<AudioEncoder> LocalMedia::createG722Encoder(AudioConfig) {
    return std::make_shared<G722Encoder>();
}

}  // namespace marv::rtc
