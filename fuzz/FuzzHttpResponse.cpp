// An HTTP reply off the wire as the HTTP client's parser reads it, cut into pieces where the
// input says, with small bounds so that the size checks are reached.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/HttpResponseParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using marv::net::HttpResponseParser;
    if (size < 2) {
        return 0;
    }
    const bool headRequest = data[0] & 1;
    const bool eof = data[0] & 2;
    // Piece length 1..64 from the second byte: the same reply cut differently.
    const std::size_t piece = (data[1] & 63) + 1;
    const HttpResponseParser::Limits limits{512, 4096};
    HttpResponseParser parser(headRequest, limits);
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    auto state = HttpResponseParser::State::NeedMore;
    while (!rest.empty() && state == HttpResponseParser::State::NeedMore) {
        const auto n = std::min(piece, rest.size());
        state = parser.feed(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    if (state == HttpResponseParser::State::NeedMore && eof) {
        state = parser.finishAtEof();
    }
    // A finished parser stays finished.
    if (state != HttpResponseParser::State::NeedMore &&
        parser.feed("HTTP/1.1 200 OK\r\n") != state) {
        std::abort();
    }
    if (state == HttpResponseParser::State::Done) {
        if (parser.status() < 200 || parser.status() > 999 ||
            parser.takeBody().size() > limits.maxBodyBytes) {
            std::abort();
        }
    }
    return 0;
}
