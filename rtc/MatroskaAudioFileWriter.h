#pragma once

#include <string>

#include "rtc/AudioConfig.h"
#include "rtc/AudioRecorder.h"
#include "rtc/MatroskaFileWriter.h"

namespace marv::rtc {

// Writes one encoded audio branch (Opus, G.722, PCMU or PCMA) into a Matroska file through
// GStreamer (matroskamux, filesink). Made deactivated: no file exists until the writer is
// activated and then receives its first packet. Deactivating finishes the file. Thread-safe.
class MatroskaAudioFileWriter : public AudioRecorder {
public:
    // config: the codec's sample rate and channels (Opus 48 kHz stereo, G.722 16 kHz mono,
    // G.711 8 kHz mono).
    MatroskaAudioFileWriter(std::string path, AudioCodec codec, AudioConfig config);

    const std::string& path() const { return file_.path(); }
    AudioCodec codec() const { return codec_; }

    bool active() const override { return file_.active(); }
    void activate() override { file_.activate(); }
    void deactivate() override { file_.deactivate(); }
    void write(std::span<const std::uint8_t> packet, std::uint64_t timestampUs) override;

private:
    const AudioCodec codec_;
    const std::string description_;
    MatroskaFileWriter file_;
};

}  // namespace marv::rtc
