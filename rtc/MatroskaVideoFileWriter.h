#pragma once

#include <string>

#include "rtc/MatroskaFileWriter.h"
#include "rtc/VideoRecorder.h"

namespace marv::rtc {

// Writes one encoded video branch (VP8, H.264 or VP9) into a Matroska file through GStreamer
// (matroskamux, filesink). Made deactivated: no file exists until the writer is activated and
// then receives its first keyframe. Deactivating finishes the file. A change of picture size
// ends the recording (Matroska tracks have one size). Thread-safe.
class MatroskaVideoFileWriter : public VideoRecorder {
public:
    MatroskaVideoFileWriter(std::string path, VideoCodec codec);

    const std::string& path() const { return file_.path(); }
    VideoCodec codec() const { return codec_; }

    bool active() const override { return file_.active(); }
    void activate() override { file_.activate(); }
    void deactivate() override { file_.deactivate(); }
    void write(const EncodedVideoFrame& frame) override;

private:
    const VideoCodec codec_;
    MatroskaFileWriter file_;
};

}  // namespace marv::rtc
