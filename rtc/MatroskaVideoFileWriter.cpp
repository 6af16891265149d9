#include "rtc/MatroskaVideoFileWriter.h"

#include <chrono>

#include "rtc/AppSrcPipeline.h"
#include "rtc/Log.h"
#include "rtc/MediaTexts.h"

namespace marv::rtc {

namespace {

// Long enough for matroskamux to write its index and close the file.
constexpr std::chrono::milliseconds kFinishTimeout{2000};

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
    return head + " ! matroskamux ! filesink name=file";
}

}  // namespace

MatroskaVideoFileWriter::MatroskaVideoFileWriter(std::string path, VideoCodec codec)
    : path_(std::move(path)), codec_(codec) {}

MatroskaVideoFileWriter::~MatroskaVideoFileWriter() {
    deactivate();
}

bool MatroskaVideoFileWriter::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void MatroskaVideoFileWriter::activate() {
    std::lock_guard lock(mutex_);
    active_ = true;
}

void MatroskaVideoFileWriter::deactivate() {
    std::unique_ptr<AppSrcPipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        active_ = false;
        pipeline.swap(pipeline_);
    }
    if (pipeline) {
        pipeline->finish(kFinishTimeout);
    }
}

void MatroskaVideoFileWriter::write(const EncodedVideoFrame& frame) {
    std::unique_ptr<AppSrcPipeline> ended;
    std::string error;
    {
        std::lock_guard lock(mutex_);
        if (!active_ || !frame.data || frame.data->empty()) {
            return;
        }
        if (!pipeline_) {
            // A file must begin with a keyframe.
            if (!frame.keyFrame) {
                return;
            }
            pipeline_ = AppSrcPipeline::create(describePipeline(codec_, frame.width, frame.height),
                                               path_, error);
            if (!pipeline_) {
                active_ = false;
            } else {
                width_ = frame.width;
                height_ = frame.height;
                firstTimestampUs_ = frame.timestampUs;
            }
        } else if (frame.width != width_ || frame.height != height_) {
            error = "picture size changed";
            active_ = false;
            ended.swap(pipeline_);
        }
        if (pipeline_) {
            std::uint64_t pts = frame.timestampUs >= firstTimestampUs_
                                    ? (frame.timestampUs - firstTimestampUs_) * 1000
                                    : 0;
            if (!pipeline_->push(frame.data->data(), frame.data->size(), pts, !frame.keyFrame,
                                 error)) {
                active_ = false;
                ended.swap(pipeline_);
            }
        }
    }
    if (ended) {
        ended->finish(kFinishTimeout);
    }
    if (!error.empty()) {
        Log::warn(MediaTexts::kLogTag, std::string(MediaTexts::kRecorderFailed) + error);
    }
}

}  // namespace marv::rtc
