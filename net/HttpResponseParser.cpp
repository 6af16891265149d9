/*
 * Parses an HTTP/1.x response incrementally. feed() appends bytes to `buffer_`, and advance() runs
 * a stage machine that moves them into `status_`, `headers_` and `body_`. finish() stores the
 * first result other than NeedMore in `final_`, and every later feed() or finishAtEof() returns
 * that stored result without reading more. Whether the body is empty, Content-Length, chunked or
 * read until close is chosen once per final head. The head text and trailers are held to
 * `maxHeadBytes` through `headBytes_`, and the body is held to `maxBodyBytes`.
 */
#include "net/HttpResponseParser.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace marv::net {

namespace {

// A chunk-size line longer than this is no chunk size (extensions included).
constexpr std::size_t kMaxChunkLineBytes = 1024;

// Compares byte by byte with ASCII folding. The casts to unsigned char keep bytes above 0x7F out
// of tolower's undefined range.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs from both ends and returns a copy.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

HttpResponseParser::HttpResponseParser(bool headRequest) : HttpResponseParser(headRequest, {}) {}

HttpResponseParser::HttpResponseParser(bool headRequest, Limits limits)
    : headRequest_(headRequest), limits_(limits) {}

HttpResponseParser::State HttpResponseParser::feed(std::string_view bytes) {
    if (final_)
        return *final_;
    // An empty feed still runs advance(), so buffered bytes are reconsidered.
    sawAnyByte_ = sawAnyByte_ || !bytes.empty();
    buffer_.append(bytes);
    return finish(advance());
}

HttpResponseParser::State HttpResponseParser::finishAtEof() {
    if (final_)
        return *final_;
    // Only a body read until close ends with the close. A Content-Length or chunked body that is
    // cut short stays NeedMore.
    if (stage_ == Stage::BodyToClose) {
        // advance() has moved every byte into the body, within its bound.
        return finish(State::Done);
    }
    return State::NeedMore;
}

HttpResponseParser::State HttpResponseParser::finish(State state) {
    if (state != State::NeedMore)
        final_ = state;
    return state;
}

std::optional<std::string> HttpResponseParser::header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
        if (equalsIgnoreCase(key, name))
            return value;
    }
    return std::nullopt;
}

// The allowance is what is left of the bound. The min() keeps the subtraction from wrapping.
// Example: with a bound of 65536 and 65000 bytes counted, up to 536 more fit.
bool HttpResponseParser::headFits(std::size_t bytes) const {
    return bytes <= limits_.maxHeadBytes - std::min(headBytes_, limits_.maxHeadBytes);
}

HttpResponseParser::State HttpResponseParser::advance() {
    while (true) {
        switch (stage_) {
            case Stage::Head: {
                // Bytes that cannot begin a status line are not HTTP: no need to wait for more.
                const std::string_view magic = "HTTP/";
                // Compares only as much of "HTTP/" as has arrived. "HT" waits for more, while
                // "HTX" is rejected at once. An empty buffer matches and waits.
                const std::size_t n = std::min(buffer_.size(), magic.size());
                if (buffer_.compare(0, n, magic.substr(0, n)) != 0)
                    return State::NotHttp;
                const auto end = buffer_.find("\r\n\r\n");
                // Interim responses count too: an endless run of them is as large as one
                // endless head.
                if (!headFits(end == std::string::npos ? buffer_.size() : end + 4))
                    return State::NotHttp;
                if (end == std::string::npos)
                    return State::NeedMore;
                // The head excludes the blank line. Its four CRLF bytes are still erased and
                // counted.
                const std::string head = buffer_.substr(0, end);
                buffer_.erase(0, end + 4);
                headBytes_ += end + 4;
                if (!parseHead(head))
                    return State::NotHttp;
                // The stage stays Head and headers are cleared. The next parseHead() overwrites
                // `status_`.
                if (status_ >= 100 && status_ < 200) {
                    // Interim responses (100 Continue) are followed by the real one.
                    headers_.clear();
                    continue;
                }
                // chooseBody() returns a state only on rejection. Otherwise it has set the next
                // stage, and the loop continues.
                if (auto state = chooseBody())
                    return *state;
                continue;
            }
            case Stage::BodyLength:
                // Bytes past the declared length stay in `buffer_` and are never read after
                // Complete.
                if (!takeRemaining())
                    return State::NeedMore;
                stage_ = Stage::Complete;
                continue;
            case Stage::BodyChunkSize: {
                const auto end = buffer_.find("\r\n");
                if (end == std::string::npos) {
                    // The line bound is enforced even before a CRLF arrives, so an endless size
                    // line cannot grow the buffer.
                    return buffer_.size() > kMaxChunkLineBytes ? State::NotHttp : State::NeedMore;
                }
                if (end > kMaxChunkLineBytes)
                    return State::NotHttp;
                std::string_view line(buffer_.data(), end);
                // Chunk extensions after ';' are dropped and the rest must be hex digits only.
                // Example: "1A;x=y" gives 26.
                line = line.substr(0, line.find(';'));
                const std::string size = trim(line);
                std::size_t value = 0;
                const auto [ptr, ec] =
                    std::from_chars(size.data(), size.data() + size.size(), value, 16);
                if (size.empty() || ec != std::errc() || ptr != size.data() + size.size()) {
                    return State::NotHttp;
                }
                buffer_.erase(0, end + 2);
                // Compared with what is left of the bound: a size near SIZE_MAX must not wrap
                // the sum into a small number.
                if (value > limits_.maxBodyBytes - body_.size())
                    return State::TooLarge;
                remaining_ = value;
                // A zero-size chunk ends the data, and trailer lines follow.
                stage_ = value == 0 ? Stage::Trailer : Stage::BodyChunkData;
                continue;
            }
            case Stage::BodyChunkData:
                if (!takeRemaining())
                    return State::NeedMore;
                stage_ = Stage::BodyChunkEnd;
                continue;
            case Stage::BodyChunkEnd:
                if (buffer_.size() < 2)
                    return State::NeedMore;
                // Chunk data must be followed directly by CRLF.
                if (buffer_.compare(0, 2, "\r\n") != 0)
                    return State::NotHttp;
                buffer_.erase(0, 2);
                stage_ = Stage::BodyChunkSize;
                continue;
            // Trailer lines are counted against the head bound and then discarded. The empty line
            // ends the response.
            case Stage::Trailer: {
                const auto end = buffer_.find("\r\n");
                if (!headFits(end == std::string::npos ? buffer_.size() : end + 2))
                    return State::TooLarge;
                if (end == std::string::npos)
                    return State::NeedMore;
                buffer_.erase(0, end + 2);
                headBytes_ += end + 2;
                if (end == 0)
                    stage_ = Stage::Complete;
                continue;
            }
            case Stage::BodyToClose:
                // Uses the same bounded comparison as the chunk size. Everything buffered becomes
                // body, and the result is NeedMore until finishAtEof().
                if (buffer_.size() > limits_.maxBodyBytes - body_.size())
                    return State::TooLarge;
                body_ += buffer_;
                buffer_.clear();
                return State::NeedMore;
            case Stage::Complete:
                // Bytes after the end of the response are ignored.
                return State::Done;
        }
    }
}

bool HttpResponseParser::takeRemaining() {
    // Moves at most `remaining_` bytes. Example: with 10 remaining and 4 buffered, 4 are taken, 6
    // are left, and the result is false.
    const std::size_t take = std::min(remaining_, buffer_.size());
    body_.append(buffer_, 0, take);
    buffer_.erase(0, take);
    remaining_ -= take;
    return remaining_ == 0;
}

bool HttpResponseParser::parseHead(const std::string& head) {
    const auto lineEnd = head.find("\r\n");
    // Without a CRLF, the whole head is the status line.
    const std::string_view statusLine(head.data(), std::min(lineEnd, head.size()));
    // "HTTP/1.x" SP 3DIGIT [SP reason]
    if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' ' ||
        (statusLine.size() > 12 && statusLine[12] != ' ')) {
        return false;
    }
    int status = 0;
    // Columns 9 to 11 must be digits, so the status is at most 999.
    for (char c : statusLine.substr(9, 3)) {
        if (c < '0' || c > '9')
            return false;
        status = status * 10 + (c - '0');
    }
    // Status codes begin at 100: anything below is no HTTP status.
    if (status < 100)
        return false;
    status_ = status;
    std::string_view rest = lineEnd == std::string::npos
                                ? std::string_view{}
                                : std::string_view(head).substr(lineEnd + 2);
    // Each header line needs a colon that is not its first character. Folded continuation lines
    // are rejected. Duplicate names are all kept, and header() returns the first.
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
        headers_.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return true;
}

std::optional<HttpResponseParser::State> HttpResponseParser::chooseBody() {
    // HEAD, 204 and 304 carry no body, whatever their headers declare.
    if (headRequest_ || status_ == 204 || status_ == 304) {
        stage_ = Stage::Complete;
        return std::nullopt;
    }
    // Transfer-Encoding takes precedence over Content-Length. Only a bare "chunked" (any case) is
    // accepted, so "gzip, chunked" is NotHttp.
    if (auto encoding = header("Transfer-Encoding")) {
        if (!equalsIgnoreCase(*encoding, "chunked"))
            return State::NotHttp;
        stage_ = Stage::BodyChunkSize;
        return std::nullopt;
    }
    if (auto length = header("Content-Length")) {
        std::size_t value = 0;
        // Must be a whole decimal number. An oversized length is refused before any body byte is
        // read.
        const auto [ptr, ec] =
            std::from_chars(length->data(), length->data() + length->size(), value);
        if (length->empty() || ec != std::errc() || ptr != length->data() + length->size()) {
            return State::NotHttp;
        }
        if (value > limits_.maxBodyBytes)
            return State::TooLarge;
        remaining_ = value;
        stage_ = Stage::BodyLength;
        return std::nullopt;
    }
    // With neither header, the body runs until the connection closes.
    stage_ = Stage::BodyToClose;
    return std::nullopt;
}

}  // namespace marv::net
