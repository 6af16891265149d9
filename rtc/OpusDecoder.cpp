/*
 * Wraps a libopus decoder held in a private State, created by the constructor with the configured
 * rate and channel count, and turns one packet at a time into interleaved 16-bit samples.
 */
#include "rtc/OpusDecoder.h"

#include <opus/opus.h>

#include <limits>
#include <string>

#include "rtc/Exception.h"

namespace marv::rtc {

namespace {

// 120 ms at 48 kHz: the longest frame a packet can carry.
constexpr int kMaxFrameSamples = 5760;

}  // namespace

struct OpusDecoder::State {
    std::unique_ptr<::OpusDecoder, decltype(&opus_decoder_destroy)> decoder{nullptr,
                                                                            &opus_decoder_destroy};
};

OpusDecoder::OpusDecoder(AudioConfig config) : config_(config), state_(std::make_unique<State>()) {
    int error = OPUS_OK;
    state_->decoder.reset(opus_decoder_create(config.clockRate, config.channelCount, &error));
    if (error != OPUS_OK || !state_->decoder) {
        state_->decoder.release();
        throw Exception(std::string("Opus decoder: ") + opus_strerror(error));
    }
}

OpusDecoder::~OpusDecoder() = default;

std::vector<std::int16_t> OpusDecoder::decode(std::span<const std::uint8_t> packet) {
    // An empty packet, or one too long for the int that libopus takes, yields no samples without
    // calling the decoder.
    if (packet.empty() ||
        packet.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    // Room for the longest frame in every channel: 5760 × 2 = 11520 values for stereo.
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(kMaxFrameSamples) *
                                  static_cast<std::size_t>(config_.channelCount));
    int samples =
        opus_decode(state_->decoder.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                    pcm.data(), kMaxFrameSamples, 0);
    // A negative libopus error code and zero both give an empty result rather than an exception.
    if (samples <= 0) {
        return {};
    }
    // opus_decode counts samples per channel, so 960 decoded in stereo keeps 1920 values, which is
    // 20 ms at 48 kHz.
    pcm.resize(static_cast<std::size_t>(samples) * static_cast<std::size_t>(config_.channelCount));
    return pcm;
}

}  // namespace marv::rtc
