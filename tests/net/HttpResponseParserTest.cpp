#include "net/HttpResponseParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marv::net {
namespace {

using State = HttpResponseParser::State;

constexpr HttpResponseParser::Limits kSmall{256, 1024};

std::string chunkedHead() {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
}

struct Case {
    const char* what;
    std::vector<std::string> pieces;
    // Whether the connection closes after the pieces.
    bool eof;
    State expected;
    int status = 0;
    std::string body;
    bool headRequest = false;
};

// Each reply is fed in the pieces given, then once more byte by byte: where the bytes happen to
// be cut never changes the outcome.
void check(const Case& c) {
    for (const bool byteWise : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (byteWise ? " (byte by byte)" : ""));
        HttpResponseParser parser(c.headRequest, kSmall);
        State state = State::NeedMore;
        for (const auto& piece : c.pieces) {
            if (byteWise) {
                for (const char byte : piece) {
                    state = parser.feed(std::string_view(&byte, 1));
                    if (state != State::NeedMore)
                        break;
                }
            } else {
                state = parser.feed(piece);
            }
            if (state != State::NeedMore)
                break;
        }
        if (state == State::NeedMore && c.eof)
            state = parser.finishAtEof();
        EXPECT_EQ(state, c.expected);
        if (c.expected == State::Done) {
            EXPECT_EQ(parser.status(), c.status);
            EXPECT_EQ(parser.takeBody(), c.body);
        }
    }
}

TEST(HttpResponseParserTest, GoodReplies) {
    const std::vector<Case> cases = {
        {"content length",
         {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
         false,
         State::Done,
         200,
         "abc"},
        {"no reason phrase",
         {"HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n"},
         false,
         State::Done,
         404,
         ""},
        {"chunked with extension and trailer",
         {chunkedHead(), "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n"},
         false,
         State::Done,
         200,
         "abcde"},
        {"interim reply first",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nz"},
         false,
         State::Done,
         201,
         "z"},
        {"body until close",
         {"HTTP/1.0 500 Oops\r\n\r\nall of it"},
         true,
         State::Done,
         500,
         "all of it"},
        {"HEAD reply ignores its length",
         {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"},
         false,
         State::Done,
         200,
         "",
         true},
        {"204 has no body", {"HTTP/1.1 204 No Content\r\n\r\n"}, false, State::Done, 204, ""},
        {"body exactly at the bound",
         {"HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n", std::string(1024, 'b')},
         false,
         State::Done,
         200,
         std::string(1024, 'b')},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(HttpResponseParserTest, BadReplies) {
    const std::vector<Case> cases = {
        {"not HTTP", {"hello there\r\n\r\n"}, false, State::NotHttp},
        {"binary", {std::string("\x16\x03\x01\x00", 4)}, false, State::NotHttp},
        {"HTTP/2 status line", {"HTTP/2 200\r\n\r\n"}, false, State::NotHttp},
        {"status with a letter", {"HTTP/1.1 2x0 OK\r\n\r\n"}, false, State::NotHttp},
        {"status below 100",
         {"HTTP/1.1 020 OK\r\nContent-Length: 0\r\n\r\n"},
         false,
         State::NotHttp},
        {"status of four digits", {"HTTP/1.1 2000 OK\r\n\r\n"}, false, State::NotHttp},
        {"header without colon", {"HTTP/1.1 200 OK\r\nNoColon\r\n\r\n"}, false, State::NotHttp},
        {"header with empty name", {"HTTP/1.1 200 OK\r\n: v\r\n\r\n"}, false, State::NotHttp},
        {"negative length",
         {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
         false,
         State::NotHttp},
        {"length with junk",
         {"HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc"},
         false,
         State::NotHttp},
        {"length past 2^64",
         {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n"},
         false,
         State::NotHttp},
        {"unknown transfer coding",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n"},
         false,
         State::NotHttp},
        {"chunk size not hex", {chunkedHead(), "zz\r\nab"}, false, State::NotHttp},
        {"chunk size empty", {chunkedHead(), "\r\n"}, false, State::NotHttp},
        {"chunk size past 2^64", {chunkedHead(), "10000000000000000\r\n"}, false, State::NotHttp},
        {"chunk without its CRLF", {chunkedHead(), "1\r\naXY"}, false, State::NotHttp},
        {"chunk-size line without end",
         {chunkedHead(), std::string(2000, '0')},
         false,
         State::NotHttp},
        {"cut in the body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"},
         true,
         State::NeedMore},
        {"cut in the head", {"HTTP/1.1 200 OK\r\nContent-"}, true, State::NeedMore},
        {"cut in a chunk", {chunkedHead(), "5\r\nab"}, true, State::NeedMore},
    };
    for (const auto& c : cases)
        check(c);
}

// Every byte a server sends is held against a bound: a reply can never grow memory for ever.
TEST(HttpResponseParserTest, SizeCapsHold) {
    std::string manyInterims;
    for (int i = 0; i < 20; ++i)
        manyInterims += "HTTP/1.1 100 Continue\r\n\r\n";
    const std::vector<Case> cases = {
        {"head past its bound",
         {"HTTP/1.1 200 OK\r\nX: " + std::string(300, 'h')},
         false,
         State::NotHttp},
        {"whole head past its bound at once",
         {"HTTP/1.1 200 OK\r\nX: " + std::string(300, 'h') + "\r\n\r\n"},
         false,
         State::NotHttp},
        {"endless interim replies", {manyInterims}, false, State::NotHttp},
        {"length past the bound",
         {"HTTP/1.1 200 OK\r\nContent-Length: 1025\r\n\r\n"},
         false,
         State::TooLarge},
        {"length of 2^64-1",
         {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n"},
         false,
         State::TooLarge},
        {"one chunk past the bound", {chunkedHead(), "401\r\n"}, false, State::TooLarge},
        {"chunks past the bound together",
         {chunkedHead(), "200\r\n" + std::string(512, 'a') + "\r\n201\r\n"},
         false,
         State::TooLarge},
        // After three bytes of body, a size that would wrap the sum round to a small number.
        {"chunk size near SIZE_MAX",
         {chunkedHead(), "3\r\nabc\r\nfffffffffffffffe\r\n"},
         false,
         State::TooLarge},
        {"chunk size of SIZE_MAX",
         {chunkedHead(), "3\r\nabc\r\nffffffffffffffff\r\n"},
         false,
         State::TooLarge},
        {"body until close past the bound",
         {"HTTP/1.1 200 OK\r\n\r\n", std::string(1000, 'a'), std::string(100, 'a')},
         true,
         State::TooLarge},
        {"endless trailer",
         {chunkedHead(), "0\r\nX-T: " + std::string(300, 't')},
         false,
         State::TooLarge},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(HttpResponseParserTest, FinishedParserStaysFinished) {
    HttpResponseParser parser(false, kSmall);
    EXPECT_EQ(parser.feed("nope"), State::NotHttp);
    EXPECT_EQ(parser.feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), State::NotHttp);
    EXPECT_EQ(parser.finishAtEof(), State::NotHttp);
}

TEST(HttpResponseParserTest, HeadersAreFoundWithoutRegardToCase) {
    HttpResponseParser parser(false);
    ASSERT_EQ(parser.feed("HTTP/1.1 302 Found\r\nlocation:  /next \r\nContent-Length: 0\r\n\r\n"),
              State::Done);
    EXPECT_EQ(parser.header("Location"), "/next");
    EXPECT_EQ(parser.header("X-Missing"), std::nullopt);
}

}  // namespace
}  // namespace marv::net
