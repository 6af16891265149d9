#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/AecContext.h"
#include "rtc/AudioConfig.h"
#include "rtc/AudioDecoder.h"
#include "rtc/AudioRecorder.h"
#include "rtc/AudioSink.h"
#include "rtc/ImageConverter.h"
#include "rtc/ImageViewSink.h"
#include "rtc/MediaBranches.h"
#include "rtc/MediaCodecs.h"
#include "rtc/VideoDecoder.h"
#include "rtc/VideoRecorder.h"
#include "rtc/VideoSink.h"

namespace marv::rtc {

// Where one peer's media is decoded. Subclasses choose the components by answering the factory
// hooks; initialize() asks them, in this order:
//   audio (unless disabled): for Opus, G.722, PCMU and PCMA the decoder and, for each decoder it
//   gets, an audio sink with that decoder's output configuration and an audio recorder;
//   video (unless disabled): the view sink, then for VP8, H.264 and VP9 the decoder and, for each
//   decoder it gets, an image converter to the view sink's input format (the decoder's output
//   format when the sink names none) and a video recorder.
// A hook that answers none leaves its codec out: frames of that codec are dropped. initialize()
// refuses (throws Exception) when audio is enabled without any audio decoder, or video is enabled
// without any video decoder.
//
// The peer connection pushes whole encoded frames and packets from any thread; each codec decodes
// on the pushing thread, one push at a time. Bytes from a peer are untrusted: what cannot be
// decoded is dropped. Recorders are made deactivated and stay so unless activated.
class RemoteMedia : public std::enable_shared_from_this<RemoteMedia> {
public:
    enum class State { New, Initialized, Destroyed };

    RemoteMedia(bool disableAudio, bool disableVideo, std::shared_ptr<AecContext> aec);
    virtual ~RemoteMedia();

    RemoteMedia(const RemoteMedia&) = delete;
    RemoteMedia& operator=(const RemoteMedia&) = delete;

    // Asks the hooks (see above) once. Throws std::logic_error when called twice or after
    // destroy(), Exception when the media cannot be initialised.
    void initialize();
    // Releases every component; later pushes are dropped.
    void destroy();

    State state() const;
    bool audioDisabled() const { return disableAudio_; }
    bool videoDisabled() const { return disableVideo_; }
    const std::shared_ptr<AecContext>& aecContext() const { return aec_; }

    // Codecs with a decoder, in preference order (VP8, H264, VP9; Opus, G722, PCMU, PCMA).
    std::vector<VideoCodec> videoDecoderCodecs() const;
    std::vector<AudioCodec> audioDecoderCodecs() const;

    // Any thread. Decodes one whole frame into the view sink (and the codec's recorder).
    void pushEncodedVideo(VideoCodec codec, const EncodedVideoFrame& frame);
    // Any thread. Decodes one packet into the codec's audio sink (and recorder). rtpTimestamp is
    // in the codec's RTP clock units; packets are played in arrival order.
    void pushEncodedAudio(AudioCodec codec, const std::uint8_t* data, std::size_t size,
                          std::uint32_t rtpTimestamp);

    // The view sink the hook gave, and the same as an ImageViewSink when it is one.
    std::shared_ptr<VideoSink> videoSink() const;
    std::shared_ptr<ImageViewSink> viewSink() const;
    // The audio sink of a codec, if it has a decoder and the hook gave a sink.
    std::shared_ptr<AudioSink> audioSink(AudioCodec codec) const;
    std::vector<std::shared_ptr<VideoRecorder>> videoRecorders() const;
    std::vector<std::shared_ptr<AudioRecorder>> audioRecorders() const;

protected:
    // Factory hooks. Each answer is a new component, or none. They run on the thread that calls
    // initialize(). The defaults answer none, except G.722, which the stack decodes itself.
    virtual std::shared_ptr<AudioSink> createAudioSink(AudioConfig) { return nullptr; }
    virtual std::shared_ptr<VideoSink> createViewSink() { return nullptr; }
    virtual std::shared_ptr<ImageConverter> createImageConverter(VideoFormat) { return nullptr; }
    virtual std::shared_ptr<VideoDecoder> createVp8Decoder() { return nullptr; }
    virtual std::shared_ptr<VideoDecoder> createH264Decoder() { return nullptr; }
    virtual std::shared_ptr<VideoDecoder> createVp9Decoder() { return nullptr; }
    virtual std::shared_ptr<AudioDecoder> createOpusDecoder(AudioConfig) { return nullptr; }
    virtual std::shared_ptr<AudioDecoder> createG722Decoder(AudioConfig config);
    virtual std::shared_ptr<AudioDecoder> createPcmuDecoder(AudioConfig) { return nullptr; }
    virtual std::shared_ptr<AudioDecoder> createPcmaDecoder(AudioConfig) { return nullptr; }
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
    std::shared_ptr<VideoBranch> videoBranch(VideoCodec codec) const;
    std::shared_ptr<AudioBranch> audioBranch(AudioCodec codec) const;

    const bool disableAudio_;
    const bool disableVideo_;
    const std::shared_ptr<AecContext> aec_;

    mutable std::mutex mutex_;
    State state_ = State::New;
    std::shared_ptr<VideoSink> viewSink_;
    VideoBranches videoBranches_;
    AudioBranches audioBranches_;
};

}  // namespace marv::rtc
