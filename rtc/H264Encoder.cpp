/*
 * Encodes I420 pictures to H.264 with openh264. The encoder is made lazily: encode opens one sized
 * to the first picture and reopens it, with a forced keyframe, whenever the picture size changes.
 * open sets up a single-layer, single-thread, bitrate-controlled Baseline stream with no periodic
 * keyframes. encode passes the three planes in, then joins the layers' NAL bytes into one access
 * unit, and returns nothing for skipped or empty output.
 */
#include "rtc/H264Encoder.h"

#include <wels/codec_api.h>

#include <vector>

#include "rtc/Exception.h"

namespace marv::rtc {

namespace {

// Uninitialize comes before destruction; this also runs for an encoder whose InitializeExt failed,
// once the encoder is owned.
void destroyEncoder(ISVCEncoder* encoder) {
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
}

}  // namespace

// The encoder together with the picture size it was initialised for; encode compares against that
// size to decide whether to reopen.
struct H264Encoder::Codec {
    std::unique_ptr<ISVCEncoder, decltype(&destroyEncoder)> encoder{nullptr, &destroyEncoder};
    int width = 0;
    int height = 0;
};

H264Encoder::H264Encoder() : H264Encoder(Settings{}) {}

H264Encoder::H264Encoder(Settings settings) : settings_(settings) {}

H264Encoder::~H264Encoder() = default;

void H264Encoder::open(int width, int height) {
    // The old encoder is dropped first, so a throw below leaves codec_ empty and the next encode
    // calls open again.
    codec_.reset();
    ISVCEncoder* raw = nullptr;
    if (WelsCreateSVCEncoder(&raw) != 0 || raw == nullptr) {
        throw Exception("H.264 encoder: cannot create the encoder");
    }
    auto codec = std::make_unique<Codec>();
    // openh264 writes its own notices to stderr; only errors are worth it.
    int traceLevel = WELS_LOG_ERROR;
    raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &traceLevel);

    SEncParamExt params{};
    raw->GetDefaultParams(&params);
    params.iUsageType = SCREEN_CONTENT_REAL_TIME;
    params.iPicWidth = width;
    params.iPicHeight = height;
    // kbit/s to bit/s: the default of 1200 gives 1,200,000.
    params.iTargetBitrate = static_cast<int>(settings_.targetBitrateKbps * 1000);
    params.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    params.iRCMode = RC_BITRATE_MODE;
    params.fMaxFrameRate = static_cast<float>(settings_.frameRate);
    params.iTemporalLayerNum = 1;
    params.iSpatialLayerNum = 1;
    // Keyframes on request only (and on scene changes, which openh264 detects itself).
    params.uiIntraPeriod = 0;
    params.iNumRefFrame = 1;
    // The SPS and PPS ids stay the same across every IDR.
    params.eSpsPpsIdStrategy = CONSTANT_ID;
    params.bPrefixNalAddingCtrl = false;
    params.bEnableSSEI = false;
    // Baseline is CAVLC; CABAC would make it Main.
    params.iEntropyCodingModeFlag = 0;
    params.bEnableFrameSkip = false;
    params.iMultipleThreadIdc = 1;
    params.bEnableDenoise = false;
    // Neither is supported for screen content (openh264 would turn them off with a warning).
    params.bEnableBackgroundDetection = false;
    params.bEnableAdaptiveQuant = false;
    params.bEnableSceneChangeDetect = true;
    params.bEnableLongTermReference = false;

    // The single spatial layer repeats the picture size, frame rate and bitrate set above.
    SSpatialLayerConfig& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = width;
    layer.iVideoHeight = height;
    layer.fFrameRate = params.fMaxFrameRate;
    layer.iSpatialBitrate = params.iTargetBitrate;
    layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    layer.uiProfileIdc = PRO_BASELINE;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;

    // Owned from here: a failed initialisation is cleaned up by the deleter.
    codec->encoder.reset(raw);
    if (raw->InitializeExt(&params) != 0) {
        throw Exception("H.264 encoder: cannot initialize the encoder");
    }
    // The input format is I420, to match the planes that encode passes.
    int format = videoFormatI420;
    raw->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

    codec->width = width;
    codec->height = height;
    codec_ = std::move(codec);
}

std::optional<EncodedVideoFrame> H264Encoder::encode(const VideoBuffer& picture,
                                                     std::uint64_t timestampUs,
                                                     bool forceKeyFrame) {
    if (picture.format() != VideoFormat::I420) {
        throw Exception("H.264 encoder: input must be I420");
    }
    // A new size needs a new encoder, and its first picture must be a keyframe so a decoder can
    // start from it.
    if (!codec_ || codec_->width != picture.width() || codec_->height != picture.height()) {
        open(picture.width(), picture.height());
        forceKeyFrame = true;
    }
    ISVCEncoder* encoder = codec_->encoder.get();
    if (forceKeyFrame) {
        encoder->ForceIntraFrame(true);
    }

    SSourcePicture source{};
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = picture.width();
    source.iPicHeight = picture.height();
    // Microseconds to milliseconds: 1,234,567 µs becomes 1234.
    source.uiTimeStamp = static_cast<long long>(timestampUs / 1000);
    // One pointer and one stride per I420 plane, taken straight from the picture without copying.
    for (int plane = 0; plane < 3; ++plane) {
        // Read only by the encoder; the API has no const form.
        source.pData[plane] = const_cast<unsigned char*>(picture.planeData(plane));
        source.iStride[plane] = picture.planeStride(plane);
    }

    SFrameBSInfo info{};
    if (encoder->EncodeFrame(&source, &info) != cmResultSuccess) {
        throw Exception("H.264 encoder: encode failed");
    }
    // A skipped frame gives the caller nullopt rather than an empty frame.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
        return std::nullopt;
    }

    // openh264 writes each NAL unit with its 4-byte start code: the layers' bytes, back to back,
    // are the Annex B access unit.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    bytes->reserve(static_cast<std::size_t>(info.iFrameSizeInBytes));
    for (int i = 0; i < info.iLayerNum; ++i) {
        const SLayerBSInfo& layerInfo = info.sLayerInfo[i];
        std::size_t size = 0;
        // A layer's NAL units lie back to back in pBsBuf, so the layer's bytes are the sum of
        // their lengths: NAL units of 30, 8 and 5000 bytes copy 5038.
        for (int n = 0; n < layerInfo.iNalCount; ++n) {
            size += static_cast<std::size_t>(layerInfo.pNalLengthInByte[n]);
        }
        bytes->insert(bytes->end(), layerInfo.pBsBuf, layerInfo.pBsBuf + size);
    }
    if (bytes->empty()) {
        return std::nullopt;
    }

    EncodedVideoFrame frame;
    frame.data = std::move(bytes);
    // Only an IDR counts as a keyframe.
    frame.keyFrame = info.eFrameType == videoFrameTypeIDR;
    frame.width = picture.width();
    frame.height = picture.height();
    frame.timestampUs = timestampUs;
    return frame;
}

}  // namespace marv::rtc
