/*
 * Wraps a spandsp G.722 decoder at 64 kbit/s whose state carries across packets. The constructor
 * creates it and throws when that fails, and the unique_ptr's deleter frees it. decode turns bytes
 * into twice as many 16 kHz samples.
 */
#include "rtc/G722Decoder.h"

#include <spandsp/telephony.h>
// telephony.h first: g722.h relies on its types.
#include <spandsp/g722.h>

#include <limits>

#include "rtc/Exception.h"

namespace marv::rtc {

namespace {

constexpr int kBitsPerSecond = 64000;

void freeState(g722_decode_state_t* state) {
    g722_decode_free(state);
}

}  // namespace

struct G722Decoder::State {
    std::unique_ptr<g722_decode_state_t, decltype(&freeState)> codec{nullptr, &freeState};
};

G722Decoder::G722Decoder() : state_(std::make_unique<State>()) {
    state_->codec.reset(g722_decode_init(nullptr, kBitsPerSecond, 0));
    if (!state_->codec) {
        throw Exception("G.722 decoder: cannot create the decoder");
    }
}

G722Decoder::~G722Decoder() = default;

std::vector<std::int16_t> G722Decoder::decode(std::span<const std::uint8_t> packet) {
    // The cap at half of INT_MAX keeps both the int passed to spandsp and the doubled sample count
    // within int.
    if (packet.empty() ||
        packet.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
        return {};
    }
    // One byte at 64 kbit/s gives two 16 kHz samples.
    std::vector<std::int16_t> pcm(packet.size() * 2);
    int samples = g722_decode(state_->codec.get(), pcm.data(), packet.data(),
                              static_cast<int>(packet.size()));
    // spandsp's count sets the length, and a zero or negative count gives an empty vector.
    pcm.resize(static_cast<std::size_t>(samples > 0 ? samples : 0));
    return pcm;
}

}  // namespace marv::rtc
