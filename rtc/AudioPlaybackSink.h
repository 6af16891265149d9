#pragma once

#include <memory>
#include <mutex>

#include "rtc/AudioSink.h"

namespace marv::rtc {

class AppSrcPipeline;

// Plays decoded audio on the default output device through GStreamer's automatic audio sink. The
// pipeline is built on the first write, not at construction (a remote media makes one sink per
// audio codec, and most of them never play). Where no audio device can be opened the sink falls
// back quietly to discarding: one info line in the stack's log, no error.
class AudioPlaybackSink : public AudioSink {
public:
    explicit AudioPlaybackSink(AudioConfig config);
    ~AudioPlaybackSink() override;

    AudioConfig config() const override { return config_; }
    void write(std::span<const std::int16_t> pcm) override;
    void destroy() override;

    // True once the sink discards what it is given (no device, or destroyed).
    bool discarding() const;

private:
    const AudioConfig config_;
    mutable std::mutex mutex_;
    std::unique_ptr<AppSrcPipeline> pipeline_;
    bool discarding_ = false;
};

}  // namespace marv::rtc
