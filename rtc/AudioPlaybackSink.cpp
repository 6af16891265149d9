/*
 * Plays interleaved 16-bit PCM through an AppSrcPipeline built on the first non-empty write() from
 * a description that carries config_. A failure to build or to push drops the pipeline and sets
 * discarding_, after which writes return at once; destroy() sets the same flag, so no pipeline is
 * built again after it.
 */
#include "rtc/AudioPlaybackSink.h"

#include <string>

#include "rtc/AppSrcPipeline.h"
#include "rtc/Log.h"
#include "rtc/MediaTexts.h"

namespace marv::rtc {

namespace {

// Example: max-bytes=192000 holds one second of 48 kHz stereo (48000 × 2 channels × 2 bytes), or
// twelve seconds of 8 kHz mono.
std::string describePipeline(const AudioConfig& config) {
    // appsrc stamps buffers as they arrive (a live source); a bounded queue drops what the device
    // cannot take rather than growing without end.
    return "appsrc name=src is-live=true do-timestamp=true format=time max-bytes=192000 "
           "leaky-type=downstream caps=audio/x-raw,format=S16LE,layout=interleaved,rate=" +
           std::to_string(config.clockRate) + ",channels=" + std::to_string(config.channelCount) +
           " ! audioconvert ! audioresample ! autoaudiosink";
}

}  // namespace

AudioPlaybackSink::AudioPlaybackSink(AudioConfig config) : config_(config) {}

AudioPlaybackSink::~AudioPlaybackSink() {
    destroy();
}

void AudioPlaybackSink::write(std::span<const std::int16_t> pcm) {
    if (pcm.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (discarding_) {
        return;
    }
    std::string error;
    if (!pipeline_) {
        pipeline_ = AppSrcPipeline::create(describePipeline(config_), std::nullopt, error);
        if (!pipeline_) {
            discarding_ = true;
            Log::info(MediaTexts::kLogTag, Log::format(MediaTexts::kNoAudioOutput, {error}));
            return;
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
    // pcm.size_bytes() is twice the sample count, e.g. 960 samples push 1920 bytes.
    if (!pipeline_->push(bytes, pcm.size_bytes(), std::nullopt, false, error)) {
        discarding_ = true;
        pipeline_.reset();
        Log::info(MediaTexts::kLogTag, Log::format(MediaTexts::kNoAudioOutput, {error}));
    }
}

void AudioPlaybackSink::destroy() {
    std::unique_ptr<AppSrcPipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        discarding_ = true;
        // The pipeline leaves under the lock and is destroyed when the local goes out of scope,
        // after the lock is released, so its teardown does not hold up discarding().
        pipeline.swap(pipeline_);
    }
}

bool AudioPlaybackSink::discarding() const {
    std::lock_guard lock(mutex_);
    return discarding_;
}

}  // namespace marv::rtc
