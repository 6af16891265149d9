/*
 * Encodes I420 pictures to VP8 with libvpx, and reopens the encoder whenever the picture size
 * changes. For each picture, encode() decides whether to force a keyframe, whether to skip a
 * repeated still picture, and which quantizer ceiling applies. It reconfigures libvpx only when
 * that ceiling changes. It wraps the caller's planes without copying, derives a strictly
 * increasing timestamp from the first picture of the current size, and returns the frame packet
 * libvpx emits. Codec holds all per-size state, so each open() starts it fresh; libvpx errors
 * throw Exception.
 */
#include "rtc/Vp8Encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "rtc/Exception.h"

namespace marv::rtc {

namespace {

// Pictures are stamped in microseconds of the stack clock.
constexpr int kTimebaseDen = 1000000;

// The deleter lets libvpx release its state first, then frees the object made with new.
void destroyContext(vpx_codec_ctx_t* ctx) {
    vpx_codec_destroy(ctx);
    delete ctx;
}

// Whether two I420 pictures of one size hold the same pixels.
bool samePixels(const VideoBuffer& a, const VideoBuffer& b) {
    // Rows are compared over the visible width only, so stride padding never counts; the chroma
    // planes use rounded-up halves, so width 1367 compares 684 bytes per row.
    for (int plane = 0; plane < 3; ++plane) {
        const std::uint8_t* rowA = a.planeData(plane);
        const std::uint8_t* rowB = b.planeData(plane);
        const int strideA = a.planeStride(plane);
        const int strideB = b.planeStride(plane);
        // The same bytes at the same stride need no comparison.
        if (rowA == rowB && strideA == strideB) {
            continue;
        }
        const auto width = static_cast<std::size_t>(plane == 0 ? a.width() : (a.width() + 1) / 2);
        const int height = plane == 0 ? a.height() : (a.height() + 1) / 2;
        for (int row = 0; row < height; ++row, rowA += strideA, rowB += strideB) {
            if (std::memcmp(rowA, rowB, width) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Appends libvpx's message for the context when there is one; open() passes null before any
// context exists.
[[noreturn]] void fail(vpx_codec_ctx_t* ctx, const char* what) {
    std::string text = std::string("VP8 encoder: ") + what;
    if (ctx != nullptr) {
        text += ": ";
        text += vpx_codec_error(ctx);
    }
    throw Exception(text);
}

}  // namespace

struct Vp8Encoder::Codec {
    std::unique_ptr<vpx_codec_ctx_t, decltype(&destroyContext)> ctx{nullptr, &destroyContext};
    vpx_codec_enc_cfg_t cfg{};
    unsigned framesSinceKeyFrame = 0;
    int width = 0;
    int height = 0;
    std::uint64_t firstTimestampUs = 0;
    vpx_codec_pts_t lastPts = -1;
    // The last picture encoded (shared, not copied: its bytes are read-only), when it was
    // encoded, and whether that encode repeated the picture before it at the finest quantizer.
    std::optional<VideoBuffer> lastInput;
    std::uint64_t lastEncodedUs = 0;
    bool refined = false;
};

Vp8Encoder::Vp8Encoder() : Vp8Encoder(Settings{}) {}

Vp8Encoder::Vp8Encoder(Settings settings) : settings_(settings) {}

Vp8Encoder::~Vp8Encoder() = default;

void Vp8Encoder::open(int width, int height) {
    // The old encoder is dropped first, so if a step below throws, codec_ stays empty and the next
    // encode() opens again.
    codec_.reset();

    vpx_codec_enc_cfg_t cfg{};
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
        fail(nullptr, "no default configuration");
    }
    cfg.g_w = static_cast<unsigned>(width);
    cfg.g_h = static_cast<unsigned>(height);
    cfg.g_timebase = {1, kTimebaseDen};
    cfg.g_threads = 1;
    cfg.g_lag_in_frames = 0;
    cfg.g_pass = VPX_RC_ONE_PASS;
    // Partitions decodable on their own: a lost packet costs less on a lossy path.
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = settings_.targetBitrateKbps;
    cfg.rc_min_quantizer = 2;
    // Open starts at the keyframe ceiling because the first picture after open is always forced to
    // be a keyframe.
    cfg.rc_max_quantizer = settings_.keyFrameMaxQuantizer;
    cfg.rc_undershoot_pct = 100;
    cfg.rc_overshoot_pct = 15;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_buf_sz = 1000;
    // Every captured frame matters (it may hold the one change the viewer waits for).
    cfg.rc_dropframe_thresh = 0;
    cfg.rc_resize_allowed = 0;
    // Keyframes are placed here (request, size, interval) so that each gets its own ceiling.
    cfg.kf_mode = VPX_KF_DISABLED;

    auto codec = std::make_unique<Codec>();
    codec->ctx.reset(new vpx_codec_ctx_t{});
    if (vpx_codec_enc_init(codec->ctx.get(), vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
        // A failed init leaves nothing to destroy.
        std::string text =
            std::string("VP8 encoder: init failed: ") + vpx_codec_err_to_string(codec->ctx->err);
        // The context is released from the unique_ptr before deleting, so the deleter's
        // vpx_codec_destroy never runs on it.
        delete codec->ctx.release();
        throw Exception(text);
    }
    vpx_codec_ctx_t* ctx = codec->ctx.get();
    vpx_codec_control(ctx, VP8E_SET_CPUUSED, settings_.cpuUsed);
    vpx_codec_control(ctx, VP8E_SET_SCREEN_CONTENT_MODE, 1);
    vpx_codec_control(ctx, VP8E_SET_STATIC_THRESHOLD, settings_.staticThreshold);
    vpx_codec_control(ctx, VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(ctx, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_ONE_TOKENPARTITION));
    vpx_codec_control(ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, settings_.maxIntraBitratePct);

    codec->cfg = cfg;
    codec->width = width;
    codec->height = height;
    // codec_ is set only once every step above has succeeded.
    codec_ = std::move(codec);
}

std::optional<EncodedVideoFrame> Vp8Encoder::encode(const VideoBuffer& picture,
                                                    std::uint64_t timestampUs, bool forceKeyFrame) {
    if (picture.format() != VideoFormat::I420) {
        throw Exception("VP8 encoder: input must be I420");
    }
    // No encoder yet, or a new size, reopens libvpx, restarts timestamps at this picture and
    // forces a keyframe.
    if (!codec_ || codec_->width != picture.width() || codec_->height != picture.height()) {
        open(picture.width(), picture.height());
        codec_->firstTimestampUs = timestampUs;
        forceKeyFrame = true;
    }

    // The count includes skipped still pictures, because the skip path increments it too.
    if (codec_->framesSinceKeyFrame >= settings_.keyFrameInterval) {
        forceKeyFrame = true;
    }
    // A still picture: libvpx would spend most of a changing frame's time finding that nothing
    // changed.
    const bool repeated = settings_.stillRepeatIntervalUs > 0 && codec_->lastInput &&
                          samePixels(*codec_->lastInput, picture);
    // A picture is skipped only when all of these hold: the pixels are the same, no keyframe is
    // due, the last encode was refined, and less than the interval has passed since that encode.
    // With the default 1 s, a picture 0.4 s after the refined encode is skipped and one at 1.0 s
    // is encoded; a timestamp earlier than lastEncodedUs is always encoded.
    if (repeated && !forceKeyFrame && codec_->refined && timestampUs >= codec_->lastEncodedUs &&
        timestampUs - codec_->lastEncodedUs < settings_.stillRepeatIntervalUs) {
        ++codec_->framesSinceKeyFrame;
        return std::nullopt;
    }

    vpx_image_t image{};
    // The planes are only read by the encoder; vpx_image_t has no const form.
    auto* base = const_cast<unsigned char*>(picture.planeData(0));
    // Plane 0 serves only to fill the struct; the loop then points each plane and stride at the
    // buffer's own layout.
    vpx_img_wrap(&image, VPX_IMG_FMT_I420, static_cast<unsigned>(picture.width()),
                 static_cast<unsigned>(picture.height()), 1, base);
    for (int plane = 0; plane < 3; ++plane) {
        image.planes[plane] = const_cast<unsigned char*>(picture.planeData(plane));
        image.stride[plane] = picture.planeStride(plane);
    }

    // libvpx wants strictly increasing timestamps.
    auto pts = static_cast<vpx_codec_pts_t>(
        timestampUs >= codec_->firstTimestampUs ? timestampUs - codec_->firstTimestampUs : 0);
    if (pts <= codec_->lastPts) {
        pts = codec_->lastPts + 1;
    }
    codec_->lastPts = pts;
    // The nominal duration is truncated: 1000000 / (10/3) gives 300000 at the defaults.
    auto duration = static_cast<unsigned long>(kTimebaseDen / settings_.frameRate);

    vpx_codec_ctx_t* ctx = codec_->ctx.get();
    unsigned ceiling =
        forceKeyFrame ? settings_.keyFrameMaxQuantizer : settings_.deltaFrameMaxQuantizer;
    // After a keyframe, config_set runs once, at the first delta frame, and not again until the
    // next keyframe.
    if (codec_->cfg.rc_max_quantizer != ceiling) {
        codec_->cfg.rc_max_quantizer = ceiling;
        if (vpx_codec_enc_config_set(ctx, &codec_->cfg) != VPX_CODEC_OK) {
            fail(ctx, "reconfiguration failed");
        }
    }
    vpx_enc_frame_flags_t flags = forceKeyFrame ? VPX_EFLAG_FORCE_KF : 0;
    if (vpx_codec_encode(ctx, &image, pts, duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
        fail(ctx, "encode failed");
    }

    std::optional<EncodedVideoFrame> result;
    vpx_codec_iter_t iter = nullptr;
    // Only frame packets count. If none arrives, the result stays empty and lastInput,
    // lastEncodedUs and refined keep their values.
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(ctx, &iter)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT) {
            continue;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(packet->data.frame.buf);
        EncodedVideoFrame frame;
        frame.data =
            std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + packet->data.frame.sz);
        frame.keyFrame = (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
        codec_->framesSinceKeyFrame = frame.keyFrame ? 0 : codec_->framesSinceKeyFrame + 1;
        // 63 remains if the query writes nothing; a negative result never counts as refined.
        int quantizer = 63;
        vpx_codec_control(ctx, VP8E_GET_LAST_QUANTIZER_64, &quantizer);
        // A new still picture has repeated false on its first encode, so at least two encodes of
        // it happen before skipping can start; the second must reach the minimum quantizer of 2.
        codec_->refined = repeated && quantizer >= 0 &&
                          static_cast<unsigned>(quantizer) <= codec_->cfg.rc_min_quantizer;
        codec_->lastInput = picture;
        codec_->lastEncodedUs = timestampUs;
        frame.width = picture.width();
        frame.height = picture.height();
        frame.timestampUs = timestampUs;
        result = std::move(frame);
    }
    return result;
}

}  // namespace marv::rtc
