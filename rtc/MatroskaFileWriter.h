#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace marv::rtc {

class AppSrcPipeline;

// The file handling that the Matroska audio and video writers share: deactivated at first; once
// activated, the first unit that may begin a file opens a GStreamer pipeline (appsrc, matroskamux,
// filesink) and with it the file; deactivating finishes the file. A unit whose pipeline
// description differs from the one the file was opened with (another picture size) ends the
// recording, since a Matroska track keeps one format. Thread-safe.
class MatroskaFileWriter {
public:
    explicit MatroskaFileWriter(std::string path);
    ~MatroskaFileWriter();

    const std::string& path() const { return path_; }
    bool active() const;
    void activate();
    void deactivate();

    // description: a launch description with an appsrc named "src" and a filesink named "file"
    // (the path is set as a property). mayBegin: whether this unit can start a file (a keyframe).
    void write(const std::string& description, std::span<const std::uint8_t> unit,
               std::uint64_t timestampUs, bool keyUnit, bool mayBegin);

private:
    const std::string path_;
    mutable std::mutex mutex_;
    bool active_ = false;
    std::unique_ptr<AppSrcPipeline> pipeline_;
    std::string description_;
    std::uint64_t firstTimestampUs_ = 0;
};

}  // namespace marv::rtc
