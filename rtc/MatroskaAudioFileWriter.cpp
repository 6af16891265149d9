#include "rtc/MatroskaAudioFileWriter.h"

#include <chrono>

#include "rtc/AppSrcPipeline.h"
#include "rtc/Log.h"
#include "rtc/MediaTexts.h"

namespace marv::rtc {

namespace {

constexpr std::chrono::milliseconds kFinishTimeout{2000};

std::string describePipeline(AudioCodec codec, const AudioConfig& config) {
    std::string shape = ",rate=" + std::to_string(config.clockRate) +
                        ",channels=" + std::to_string(config.channelCount);
    std::string caps;
    switch (codec) {
        case AudioCodec::Opus:
            caps = "audio/x-opus,channel-mapping-family=0" + shape;
            break;
        case AudioCodec::G722:
            caps = "audio/G722" + shape;
            break;
        case AudioCodec::PCMU:
            caps = "audio/x-mulaw" + shape;
            break;
        case AudioCodec::PCMA:
            caps = "audio/x-alaw" + shape;
            break;
    }
    return "appsrc name=src format=time caps=" + caps + " ! matroskamux ! filesink name=file";
}

}  // namespace

MatroskaAudioFileWriter::MatroskaAudioFileWriter(std::string path, AudioCodec codec,
                                                 AudioConfig config)
    : path_(std::move(path)), codec_(codec), config_(config) {}

MatroskaAudioFileWriter::~MatroskaAudioFileWriter() {
    deactivate();
}

bool MatroskaAudioFileWriter::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void MatroskaAudioFileWriter::activate() {
    std::lock_guard lock(mutex_);
    active_ = true;
}

void MatroskaAudioFileWriter::deactivate() {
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

void MatroskaAudioFileWriter::write(std::span<const std::uint8_t> packet,
                                    std::uint64_t timestampUs) {
    std::unique_ptr<AppSrcPipeline> ended;
    std::string error;
    {
        std::lock_guard lock(mutex_);
        if (!active_ || packet.empty()) {
            return;
        }
        if (!pipeline_) {
            pipeline_ = AppSrcPipeline::create(describePipeline(codec_, config_), path_, error);
            if (!pipeline_) {
                active_ = false;
            } else {
                firstTimestampUs_ = timestampUs;
            }
        }
        if (pipeline_) {
            std::uint64_t pts =
                timestampUs >= firstTimestampUs_ ? (timestampUs - firstTimestampUs_) * 1000 : 0;
            if (!pipeline_->push(packet.data(), packet.size(), pts, false, error)) {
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
