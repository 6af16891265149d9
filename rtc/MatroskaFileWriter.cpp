/*
 * Records encoded units into one file per activation. write() opens an AppSrcPipeline on the first
 * unit allowed to begin a file and pushes each unit with a timestamp relative to that first one. A
 * format change or a failed push ends the pipeline and deactivates the writer. All state sits
 * under one mutex, and finish() runs only after the lock is released.
 */
#include "rtc/MatroskaFileWriter.h"

#include <chrono>

#include "rtc/AppSrcPipeline.h"
#include "rtc/Log.h"
#include "rtc/MediaTexts.h"

namespace marv::rtc {

namespace {

// Long enough for matroskamux to write its index and close the file.
constexpr std::chrono::milliseconds kFinishTimeout{2000};

}  // namespace

MatroskaFileWriter::MatroskaFileWriter(std::string path) : path_(std::move(path)) {}

MatroskaFileWriter::~MatroskaFileWriter() {
    // Destroying the writer finishes any open file, as deactivate() does.
    deactivate();
}

bool MatroskaFileWriter::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void MatroskaFileWriter::activate() {
    std::lock_guard lock(mutex_);
    active_ = true;
}

void MatroskaFileWriter::deactivate() {
    std::unique_ptr<AppSrcPipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        active_ = false;
        // After reactivation, the next write finds no pipeline and opens a new one on a unit that
        // may begin a file.
        pipeline.swap(pipeline_);
    }
    if (pipeline) {
        pipeline->finish(kFinishTimeout);
    }
}

void MatroskaFileWriter::write(const std::string& description, std::span<const std::uint8_t> unit,
                               std::uint64_t timestampUs, bool keyUnit, bool mayBegin) {
    std::unique_ptr<AppSrcPipeline> ended;
    std::string error;
    {
        std::lock_guard lock(mutex_);
        if (!active_ || unit.empty()) {
            return;
        }
        if (!pipeline_) {
            // Units that cannot begin a file, such as delta frames before the first keyframe, are
            // dropped.
            if (!mayBegin) {
                return;
            }
            pipeline_ = AppSrcPipeline::create(description, path_, error);
            if (!pipeline_) {
                // A pipeline that cannot be made deactivates the writer; the error is logged
                // below.
                active_ = false;
            } else {
                description_ = description;
                firstTimestampUs_ = timestampUs;
            }
        } else if (description != description_) {
            error = "format changed";
            active_ = false;
            ended.swap(pipeline_);
        }
        if (pipeline_) {
            std::uint64_t ptsNs =
                timestampUs >= firstTimestampUs_ ? (timestampUs - firstTimestampUs_) * 1000 : 0;
            if (!pipeline_->push(unit.data(), unit.size(), ptsNs, !keyUnit, error)) {
                active_ = false;
                ended.swap(pipeline_);
            }
        }
    }
    // Finishing waits for the pipeline; never under the lock.
    if (ended) {
        ended->finish(kFinishTimeout);
    }
    if (!error.empty()) {
        Log::warn(MediaTexts::kLogTag, std::string(MediaTexts::kRecorderFailed) + error);
    }
}

}  // namespace marv::rtc
