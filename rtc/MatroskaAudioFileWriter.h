#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rtc/AudioConfig.h"
#include "rtc/AudioRecorder.h"

namespace marv::rtc {

class AppSrcPipeline;

// Writes one encoded audio branch (Opus, G.722, PCMU or PCMA) into a Matroska file through
// GStreamer (matroskamux, filesink). Made deactivated: no file exists until the writer is
// activated and then receives its first packet. Deactivating finishes the file. Thread-safe.
class MatroskaAudioFileWriter : public AudioRecorder {
public:
    // config: the codec's sample rate and channels (Opus 48 kHz stereo, G.722 16 kHz mono,
    // G.711 8 kHz mono).
    MatroskaAudioFileWriter(std::string path, AudioCodec codec, AudioConfig config);
    ~MatroskaAudioFileWriter() override;

    const std::string& path() const { return path_; }
    AudioCodec codec() const { return codec_; }

    bool active() const override;
    void activate() override;
    void deactivate() override;
    void write(std::span<const std::uint8_t> packet, std::uint64_t timestampUs) override;

private:
    const std::string path_;
    const AudioCodec codec_;
    const AudioConfig config_;
    mutable std::mutex mutex_;
    bool active_ = false;
    std::unique_ptr<AppSrcPipeline> pipeline_;
    std::uint64_t firstTimestampUs_ = 0;
};

}  // namespace marv::rtc
