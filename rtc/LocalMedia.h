#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/AecContext.h"
#include "rtc/AudioConfig.h"
#include "rtc/AudioEncoder.h"
#include "rtc/AudioRecorder.h"
#include "rtc/AudioSource.h"
#include "rtc/ImageConverter.h"
#include "rtc/MediaBranches.h"
#include "rtc/MediaCodecs.h"
#include "rtc/Promise.h"
#include "rtc/VideoEncoder.h"
#include "rtc/VideoRecorder.h"
#include "rtc/VideoSink.h"
#include "rtc/VideoSource.h"

namespace marv::rtc {

// What one side sends: a video source whose frames are converted and encoded once per codec, and
// (when audio is enabled) an audio source with its encoders. Subclasses choose the components by
// answering the factory hooks; initialize() asks them, in this order:
//   audio (unless disabled): the audio source, then for Opus, G.722, PCMU and PCMA the encoder
//   and, for each encoder it gets, an audio recorder;
//   video (unless disabled): the video source, the view sink and an image converter to the view
//   sink's input format (the source's output format when the sink names none); then for VP8,
//   H.264 and VP9 the encoder and, for each encoder it gets, an image converter to the encoder's
//   input format and a video recorder for the codec.
// A hook that answers none leaves its part out. initialize() refuses (throws Exception) when
// video is enabled and no video encoder was given, or audio is enabled and no audio encoder was.
//
// Encoded output: peer connections attach sinks per codec. A codec is encoded only while at least
// one sink for it exists (or its recorder is active); one encode per raised frame feeds every
// sink of that codec, with the bytes shared, not copied. The first frame after a codec gains its
// first sink is a keyframe.
//
// Thread safety: the public operations may be called from any thread; sinks may be added and
// removed while frames flow. Recorders are made deactivated and stay so unless activated.
// Runs on: the thread that raised the source frame (encoded video sinks; the main queue for
// screen capture).
class LocalMedia : public std::enable_shared_from_this<LocalMedia> {
public:
    enum class State { New, Initialized, Started, Stopped, Destroyed };
    using EncodedVideoSink = std::function<void(const EncodedVideoFrame&)>;

    LocalMedia(bool disableAudio, bool disableVideo, std::shared_ptr<AecContext> aec);
    virtual ~LocalMedia();

    LocalMedia(const LocalMedia&) = delete;
    LocalMedia& operator=(const LocalMedia&) = delete;

    // Asks the hooks (see above) once. The media must be owned by a std::shared_ptr by then.
    // Throws std::logic_error when called twice, after destroy() or on a media not owned by a
    // shared_ptr; Exception when the media cannot be initialised.
    void initialize();

    // Start the sources. start() resolves with startedValue() (by default a
    // std::shared_ptr<LocalMedia> to this media) and rejects with the source's exception, or when
    // the media is not initialised.
    PromisePtr start();
    PromisePtr stop();
    // Releases every component: no frame is encoded afterwards and every sink is dropped. A
    // source that is still running cannot be destroyed; it is left to its owner (logged).
    void destroy();

    State state() const;
    bool audioDisabled() const { return disableAudio_; }
    bool videoDisabled() const { return disableVideo_; }
    const std::shared_ptr<AecContext>& aecContext() const { return aec_; }

    std::shared_ptr<VideoSource> videoSource() const;
    std::shared_ptr<VideoSink> viewSink() const;
    std::shared_ptr<AudioSource> audioSource() const;

    // In preference order: VP8, H264 (those whose encoder hook answered).
    std::vector<VideoCodec> videoEncoderCodecs() const;
    std::vector<AudioCodec> audioEncoderCodecs() const;

    // A sink removed while a frame is being encoded on another thread may still receive that
    // one frame.
    // Runs on: the thread that raised the source frame.
    std::uint64_t addEncodedVideoSink(VideoCodec codec, EncodedVideoSink sink);
    void removeEncodedVideoSink(std::uint64_t id);
    // Thread-safe; the next encode of that codec is a keyframe.
    void requestKeyFrame(VideoCodec codec);

    // The recorders made for the video branches, in branch order (for diagnostics).
    std::vector<std::shared_ptr<VideoRecorder>> videoRecorders() const;

protected:
    // The value start() resolves with; subclasses may hand out their own pointer type.
    virtual Promise::Value startedValue();

    // Factory hooks. Each answer is a new component, or none. They run on the thread that calls
    // initialize(). The defaults answer none, except G.722, which the stack encodes itself.
    virtual std::shared_ptr<VideoSource> createVideoSource() { return nullptr; }
    virtual std::shared_ptr<VideoSink> createViewSink() { return nullptr; }
    virtual std::shared_ptr<ImageConverter> createImageConverter(VideoFormat) { return nullptr; }
    virtual std::shared_ptr<VideoEncoder> createVp8Encoder() { return nullptr; }
    virtual std::shared_ptr<VideoEncoder> createH264Encoder() { return nullptr; }
    virtual std::shared_ptr<VideoEncoder> createVp9Encoder() { return nullptr; }
    virtual std::shared_ptr<AudioSource> createAudioSource(AudioConfig) { return nullptr; }
    virtual std::shared_ptr<AudioEncoder> createOpusEncoder(AudioConfig) { return nullptr; }
    virtual std::shared_ptr<AudioEncoder> createG722Encoder(AudioConfig config);
    virtual std::shared_ptr<AudioEncoder> createPcmuEncoder(AudioConfig) { return nullptr; }
    virtual std::shared_ptr<AudioEncoder> createPcmaEncoder(AudioConfig) { return nullptr; }
    // The recorders get the encoded format they receive; a recorder is named by toString() of it.
    virtual std::shared_ptr<AudioRecorder> createAudioRecorder(AudioCodec) { return nullptr; }
    virtual std::shared_ptr<VideoRecorder> createVideoRecorder(VideoCodec) { return nullptr; }

private:
    struct VideoBranch;
    struct AudioBranch;
    using VideoBranches = MediaBranches<VideoCodec, VideoBranch>;
    using AudioBranches = MediaBranches<AudioCodec, AudioBranch>;

    void initializeAudio();
    void initializeVideo();
    PromisePtr switchSources(bool starting);
    void onFrame(const VideoFrame& frame);

    const bool disableAudio_;
    const bool disableVideo_;
    const std::shared_ptr<AecContext> aec_;

    mutable std::mutex mutex_;
    State state_ = State::New;
    std::shared_ptr<VideoSource> videoSource_;
    std::uint64_t frameHandlerId_ = 0;
    std::shared_ptr<VideoSink> viewSink_;
    std::shared_ptr<ImageConverter> viewConverter_;
    VideoBranches videoBranches_;
    std::shared_ptr<AudioSource> audioSource_;
    AudioBranches audioBranches_;
    std::map<std::uint64_t, VideoCodec> sinkCodecs_;
    std::uint64_t nextSinkId_ = 1;
};

}  // namespace marv::rtc
