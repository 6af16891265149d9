#include "rtc/MatroskaVideoFileWriter.h"

namespace marv::rtc {

namespace {

std::string describePipeline(VideoCodec codec, int width, int height) {
    std::string size = ",width=" + std::to_string(width) + ",height=" + std::to_string(height);
    std::string head = "appsrc name=src format=time caps=";
    switch (codec) {
        case VideoCodec::VP8:
            head += "video/x-vp8" + size;
            break;
        case VideoCodec::VP9:
            head += "video/x-vp9" + size;
            break;
        case VideoCodec::H264:
            // Matroska stores H.264 in avc form; h264parse converts the Annex B stream.
            head += "video/x-h264,stream-format=byte-stream,alignment=au" + size + " ! h264parse";
            break;
    }
    // The mux pad is named: left to itself, the parser would pick whichever pad it likes.
    return head + " ! mux.video_%u matroskamux name=mux ! filesink name=file";
}

}  // namespace

MatroskaVideoFileWriter::MatroskaVideoFileWriter(std::string path, VideoCodec codec)
    : codec_(codec), file_(std::move(path)) {}

void MatroskaVideoFileWriter::write(const EncodedVideoFrame& frame) {
    if (!frame.data || !file_.active()) {
        return;
    }
    // A file must begin with a keyframe.
    file_.write(describePipeline(codec_, frame.width, frame.height), *frame.data, frame.timestampUs,
                frame.keyFrame, frame.keyFrame);
}

}  // namespace marv::rtc
