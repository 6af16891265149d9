#pragma once

#include <string_view>

// Fixed texts of the media objects: exception messages and log lines. Names, placeholders and
// grouping follow docs/texts.md.
namespace marv::rtc::MediaTexts {

inline constexpr std::string_view kLogTag = "marv.rtc.media";

// Exception and failure texts.
inline constexpr std::string_view kSourceDestroyed = "The video source has been destroyed.";
inline constexpr std::string_view kSourceBusy =
    "Cannot destroy a video source that is starting, started or stopping.";

inline constexpr std::string_view kNoAudioInput = "No audio input device can be opened.";
inline constexpr std::string_view kRecorderFailed = "Recorder stopped: ";

inline constexpr std::string_view kMediaNotInitialized = "The media has not been initialized.";
inline constexpr std::string_view kMediaAlreadyInitialized =
    "The media has already been initialized.";
inline constexpr std::string_view kMediaDestroyed = "The media has been destroyed.";
inline constexpr std::string_view kLocalMediaNotShared =
    "LocalMedia must be owned by a std::shared_ptr to be initialized";
inline constexpr std::string_view kNoVideoEncoder =
    "Cannot initialize local media: no video encoder is available.";
inline constexpr std::string_view kNoAudioEncoder =
    "Cannot initialize local media: no audio encoder is available.";
inline constexpr std::string_view kNoAudioDecoder =
    "Cannot initialize remote media: no audio decoder is available.";
inline constexpr std::string_view kNoVideoDecoder =
    "Cannot initialize remote media: no video decoder is available.";

// Misuse of the media buffers and converters; "{0}" and "{1}" are picture format names.
inline constexpr std::string_view kBufferWindowOutside = "DataBuffer window lies outside its bytes";
inline constexpr std::string_view kBufferSubsetOutside =
    "DataBuffer subset lies outside its window";
inline constexpr std::string_view kPictureSizeNotPositive = "VideoBuffer size must be positive";
inline constexpr std::string_view kPictureStrideShort = "VideoBuffer stride is shorter than a row";
inline constexpr std::string_view kPictureDataShort =
    "VideoBuffer data is too short for the picture";
inline constexpr std::string_view kCannotConvert = "ImageConverter cannot convert {0} to {1}";

// Log lines; "{0}" is a codec's name.
inline constexpr std::string_view kLocalViewFailed = "local view failed";
inline constexpr std::string_view kEncodedSinkFailed = "encoded video sink failed";
inline constexpr std::string_view kEncodingFailed = "{0} encoding failed";
inline constexpr std::string_view kDecodingFailed = "{0} decoding failed";
// "{0}" is why the audio output could not be opened or fed.
inline constexpr std::string_view kNoAudioOutput =
    "No audio output device; received audio is discarded. ({0})";
inline constexpr std::string_view kAudioCaptureHandlerFailed = "audio capture handler failed";
// "{0}" is a video source's label, "{1}" the failure.
inline constexpr std::string_view kFrameHandlerFailed = "{0} frame handler failed";
inline constexpr std::string_view kSourceDestroyFailed = "{0}: {1}";
// "{0}" is a video source's label followed by "start" or "stop".
inline constexpr std::string_view kSourceOperationFailed = "{0} failed: {1}";

}  // namespace marv::rtc::MediaTexts
