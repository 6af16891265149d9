#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "rtc/Promise.h"
#include "rtc/VideoFormat.h"
#include "rtc/VideoFrame.h"

namespace marv::rtc {

// Base of every video source of the stack: a producer of raw frames in one output format, fixed
// at construction, with the states New, Starting, Started, Stopping, Stopped, Destroying and
// Destroyed.
//
// start() runs the doStart() hook from New or Stopped and counts the source as Started when the
// hook's promise resolves (back to the earlier state when it rejects); starting a Started source
// resolves at once without the hook, and a start during Starting shares the pending outcome.
// stop() runs doStop() from Started and counts the source as Stopped when it resolves; a stop
// from New or Stopped resolves at once without the hook; a stop during Starting waits for the
// start first. destroy() is refused (rejected) while the source is Starting, Started or Stopping.
// Operations on a Destroying or Destroyed source are rejected, except destroy(), which resolves.
//
// raiseFrame() hands a frame to every frame handler, but only while the source is Started: any
// other frame is dropped. Frames without a timestamp are stamped with MediaClock::nowUs().
//
// Thread safety: every public operation may be called from any thread. Promises settle on the
// thread that settles the hook's promise.
// Runs on: the thread that raises the frame (frame handlers; the main queue for screen capture).
class VideoSource : public std::enable_shared_from_this<VideoSource> {
public:
    enum class State { New, Starting, Started, Stopping, Stopped, Destroying, Destroyed };
    using FrameHandler = std::function<void(const VideoFrame&)>;

    explicit VideoSource(VideoFormat outputFormat);
    virtual ~VideoSource();

    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    // The name under which the stack's log mentions the source.
    virtual std::string label() const;

    const VideoFormat& outputFormat() const { return outputFormat_; }
    State state() const;

    PromisePtr start();
    PromisePtr stop();
    PromisePtr destroy();

    // Returns true when the frame was handed on, false when it was dropped.
    bool raiseFrame(VideoFrame frame);

    // Runs on: the thread that raises the frame.
    std::uint64_t addFrameHandler(FrameHandler handler);
    void removeFrameHandler(std::uint64_t id);

protected:
    // Called without any lock of the source held. An exception thrown by a hook rejects the
    // operation like a rejected promise.
    virtual PromisePtr doStart() = 0;
    virtual PromisePtr doStop() = 0;

private:
    PromisePtr runHook(bool starting);

    const VideoFormat outputFormat_;
    mutable std::mutex mutex_;
    State state_ = State::New;
    PromisePtr pendingStart_;
    PromisePtr pendingStop_;
    std::map<std::uint64_t, FrameHandler> handlers_;
    std::uint64_t nextHandlerId_ = 1;
};

std::string_view toString(VideoSource::State state);

}  // namespace marv::rtc
