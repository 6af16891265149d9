#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marv::net {

// An HTTP/1.1 response read incrementally off one connection: a status line, header lines, and a
// body delimited by Content-Length, by chunked transfer coding or by the close of the
// connection. Interim (1xx) responses are skipped. Every byte the server sends is held against a
// bound: the head (all interim heads, chunk-size lines and trailers included) against
// `maxHeadBytes`, the body against `maxBodyBytes`, so no reply can grow memory without limit.
class HttpResponseParser {
public:
    enum class State { NeedMore, Done, NotHttp, TooLarge };

    struct Limits {
        std::size_t maxHeadBytes = 64 * 1024;
        std::size_t maxBodyBytes = 64 * 1024 * 1024;
    };

    explicit HttpResponseParser(bool headRequest);
    HttpResponseParser(bool headRequest, Limits limits);

    // The next bytes off the connection. Once a call has returned anything but NeedMore the
    // parser is finished and later calls return the same state.
    State feed(std::string_view bytes);
    // The peer closed the connection: a body delimited by the close is complete now; anything
    // else still missing stays missing (NeedMore).
    State finishAtEof();

    bool sawAnyByte() const { return sawAnyByte_; }
    int status() const { return status_; }
    std::string takeBody() { return std::move(body_); }
    // The first header of that name (case-insensitive), without the blanks around its value.
    std::optional<std::string> header(std::string_view name) const;

private:
    enum class Stage {
        Head,
        BodyLength,
        BodyChunkSize,
        BodyChunkData,
        BodyChunkEnd,
        Trailer,
        BodyToClose,
        Complete
    };

    State advance();
    State finish(State state);
    bool takeRemaining();
    bool parseHead(const std::string& head);
    std::optional<State> chooseBody();
    // Counts `bytes` of head, chunk-size or trailer text against the head bound.
    bool headFits(std::size_t bytes) const;

    const bool headRequest_;
    const Limits limits_;
    Stage stage_ = Stage::Head;
    std::optional<State> final_;
    std::string buffer_;
    std::string body_;
    std::size_t remaining_ = 0;
    // Bytes of head text consumed so far: status lines, header lines, chunk-size lines, trailers.
    std::size_t headBytes_ = 0;
    int status_ = 0;
    bool sawAnyByte_ = false;
    std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace marv::net
