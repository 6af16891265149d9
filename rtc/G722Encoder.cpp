/*
 * Wraps a spandsp G.722 encoder at 64 kbit/s whose state carries across calls. The constructor
 * creates it and throws on failure, and the unique_ptr's deleter frees it. encode packs pairs of
 * 16 kHz samples into bytes.
 */
#include "rtc/G722Encoder.h"

#include <spandsp/telephony.h>
// telephony.h first: g722.h relies on its types.
#include <spandsp/g722.h>

#include <limits>

#include "rtc/Exception.h"

namespace marv::rtc {

namespace {

constexpr int kBitsPerSecond = 64000;

void freeState(g722_encode_state_t* state) {
    g722_encode_free(state);
}

}  // namespace

struct G722Encoder::State {
    std::unique_ptr<g722_encode_state_t, decltype(&freeState)> codec{nullptr, &freeState};
};

G722Encoder::G722Encoder() : state_(std::make_unique<State>()) {
    state_->codec.reset(g722_encode_init(nullptr, kBitsPerSecond, 0));
    if (!state_->codec) {
        throw Exception("G.722 encoder: cannot create the encoder");
    }
}

G722Encoder::~G722Encoder() = default;

std::vector<std::uint8_t> G722Encoder::encode(std::span<const std::int16_t> pcm) {
    if (pcm.empty() || pcm.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    // Two 16 kHz samples make one byte at 64 kbit/s.
    std::vector<std::uint8_t> packet(pcm.size() / 2 + 1);
    int length =
        g722_encode(state_->codec.get(), packet.data(), pcm.data(), static_cast<int>(pcm.size()));
    // The count spandsp reports sets the length, and a zero or negative count gives an empty
    // packet.
    packet.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return packet;
}

}  // namespace marv::rtc
