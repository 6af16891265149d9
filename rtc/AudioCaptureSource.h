#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "rtc/AudioSource.h"

namespace marv::rtc {

// Captures raw audio from the default input device through GStreamer's automatic audio source,
// converted to config(). start() rejects when no input device can be opened. The element is
// named by code only (tests use an audio test source), never by outside input.
// Runs on: a media-stack thread (the handler, on GStreamer's streaming thread).
class AudioCaptureSource : public AudioSource {
public:
    explicit AudioCaptureSource(AudioConfig config, std::string sourceElement = "autoaudiosrc");
    ~AudioCaptureSource() override;

    AudioConfig config() const override { return config_; }
    void setHandler(Handler handler) override;
    PromisePtr start() override;
    PromisePtr stop() override;
    void destroy() override;

    // Invoked by the streaming thread with one buffer of samples.
    void deliver(std::span<const std::int16_t> samples);

private:
    struct Pipeline;

    const AudioConfig config_;
    const std::string sourceElement_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace marv::rtc
