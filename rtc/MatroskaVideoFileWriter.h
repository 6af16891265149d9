#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rtc/VideoRecorder.h"

namespace marv::rtc {

class AppSrcPipeline;

// Writes one encoded video branch (VP8, H.264 or VP9) into a Matroska file through GStreamer
// (matroskamux, filesink). Made deactivated: no file exists until the writer is activated and
// then receives its first keyframe. Deactivating finishes the file. A change of picture size
// ends the recording (Matroska tracks have one size). Thread-safe.
class MatroskaVideoFileWriter : public VideoRecorder {
public:
    MatroskaVideoFileWriter(std::string path, VideoCodec codec);
    ~MatroskaVideoFileWriter() override;

    const std::string& path() const { return path_; }
    VideoCodec codec() const { return codec_; }

    bool active() const override;
    void activate() override;
    void deactivate() override;
    void write(const EncodedVideoFrame& frame) override;

private:
    const std::string path_;
    const VideoCodec codec_;
    mutable std::mutex mutex_;
    bool active_ = false;
    std::unique_ptr<AppSrcPipeline> pipeline_;
    int width_ = 0;
    int height_ = 0;
    std::uint64_t firstTimestampUs_ = 0;
};

}  // namespace marv::rtc
