/*
 * Decodes VP8 packets into I420 pictures with a single-threaded libvpx decoder. The constructor
 * sets up the libvpx context or throws, and Codec owns it from then on. decode() feeds one packet
 * and keeps the last picture libvpx yields for it. It copies that picture into a buffer from the
 * decoder's pool at the default I420 stride, so the result does not point into libvpx's memory.
 * Every decode failure returns no picture rather than throwing.
 */
#include "rtc/Vp8Decoder.h"

#include <libyuv/planar_functions.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <limits>
#include <string>
#include <vector>

#include "rtc/Exception.h"

namespace marv::rtc {

namespace {

// The deleter lets libvpx release its state first, then frees the object that was made with new.
void destroyContext(vpx_codec_ctx_t* ctx) {
    vpx_codec_destroy(ctx);
    delete ctx;
}

}  // namespace

struct Vp8Decoder::Codec {
    std::unique_ptr<vpx_codec_ctx_t, decltype(&destroyContext)> ctx{nullptr, &destroyContext};
};

Vp8Decoder::Vp8Decoder() : codec_(std::make_unique<Codec>()) {
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    auto* ctx = new vpx_codec_ctx_t{};
    if (vpx_codec_dec_init(ctx, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) {
        // The message reads ctx->err, so it is built before the context is deleted.
        std::string text =
            std::string("VP8 decoder: init failed: ") + vpx_codec_err_to_string(ctx->err);
        // The context is not owned by codec_ yet, so it is freed by hand before the exception
        // leaves the constructor.
        delete ctx;
        throw Exception(text);
    }
    codec_->ctx.reset(ctx);
}

Vp8Decoder::~Vp8Decoder() = default;

std::optional<VideoBuffer> Vp8Decoder::decode(const EncodedVideoFrame& frame) {
    // An empty packet would flush the decoder rather than decode; a peer's frame is never empty.
    if (!frame.data || frame.data->empty() ||
        frame.data->size() > std::numeric_limits<unsigned int>::max()) {
        // A null, empty or oversized packet gives no picture; the size must fit the unsigned int
        // that libvpx takes.
        return std::nullopt;
    }
    vpx_codec_ctx_t* ctx = codec_->ctx.get();
    if (vpx_codec_decode(ctx, frame.data->data(), static_cast<unsigned int>(frame.data->size()),
                         nullptr, 0) != VPX_CODEC_OK) {
        return std::nullopt;
    }
    // One packet may yield several pictures; only the last one is kept.
    vpx_image_t* last = nullptr;
    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t* image = vpx_codec_get_frame(ctx, &iter)) {
        last = image;
    }
    // Only non-empty I420 output is accepted, because the copy below assumes that plane layout.
    if (last == nullptr || last->fmt != VPX_IMG_FMT_I420 || last->d_w == 0 || last->d_h == 0) {
        return std::nullopt;
    }
    const int width = static_cast<int>(last->d_w);
    const int height = static_cast<int>(last->d_h);
    const int stride = VideoFormat::I420.defaultStride(width);
    const int chroma = VideoFormat::chromaStride(stride);
    // I420Copy writes every byte: the default strides leave no padding.
    auto pooled = pool_.acquire(VideoFormat::I420.bufferSize(width, height, stride));
    std::vector<std::uint8_t>& bytes = *pooled;
    std::uint8_t* y = bytes.data();
    // U follows height luma rows, and V follows (height+1)/2 chroma rows, so height 481 gives 241
    // chroma rows.
    std::uint8_t* u = y + static_cast<std::size_t>(stride) * height;
    std::uint8_t* v = u + static_cast<std::size_t>(chroma) * ((height + 1) / 2);
    libyuv::I420Copy(last->planes[VPX_PLANE_Y], last->stride[VPX_PLANE_Y],
                     last->planes[VPX_PLANE_U], last->stride[VPX_PLANE_U],
                     last->planes[VPX_PLANE_V], last->stride[VPX_PLANE_V], y, stride, u, chroma, v,
                     chroma, width, height);
    return VideoBuffer(width, height, DataBuffer(std::move(pooled)), VideoFormat::I420, stride);
}

}  // namespace marv::rtc
