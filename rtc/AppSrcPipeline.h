#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace marv::rtc {

// A small GStreamer pipeline fed from the stack: a launch description whose first element is an
// appsrc named "src". Used by the audio playback sink and the Matroska file writers; no
// GStreamer type leaves the implementation. Not thread-safe: the owner serialises calls.
class AppSrcPipeline {
public:
    ~AppSrcPipeline();

    // Builds the pipeline and sets it playing. fileLocation, when given, is set as the "location"
    // property of the element named "file" (a property, never part of the description, so that
    // no character of a path can change the pipeline). Returns null and fills error on failure.
    static std::unique_ptr<AppSrcPipeline> create(const std::string& description,
                                                  const std::optional<std::string>& fileLocation,
                                                  std::string& error);

    // Pushes one buffer (copied into GStreamer memory). ptsNs: presentation time in nanoseconds
    // from the start of the stream, or none to let appsrc stamp it. Returns false once the
    // pipeline has failed (an error on its bus or a refused push); error then says why.
    bool push(const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t> ptsNs,
              bool deltaUnit, std::string& error);

    // Sends end-of-stream and waits up to timeout for it to reach the sinks (so that a file
    // writer can finish its file), then stops the pipeline.
    void finish(std::chrono::milliseconds timeout);

private:
    struct Impl;
    explicit AppSrcPipeline(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace marv::rtc
