/*
 * Checks the JSON text forms used for signalling. These cover JsonWriter quoting, the lenient
 * JsonReader::parse and parseStrict, the SessionDescription and Candidate objects read and written
 * through them, and newTieBreaker. Most tests are tables that pair an input with the exact
 * expected output, or with whether it is accepted. SCOPED_TRACE or a streamed message names the
 * failing case. kSdp and kSdpJson hold the same SDP text, raw and as it appears inside a JSON
 * string, so writing one must give the other and reading the other must give the one back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "rtc/Candidate.h"
#include "rtc/JsonReader.h"
#include "rtc/JsonWriter.h"
#include "rtc/PeerConnection.h"
#include "rtc/SessionDescription.h"
#include "support/Prerequisite.h"

namespace marv::rtc {
namespace {

// The raw form holds CRLF line ends and a slash in the fingerprint line, which are the characters
// the JSON form must escape.
const std::string kSdp =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "a=fingerprint:sha-256 AB/CD\r\n";
// The JSON-string form of kSdp, without its quotes: CR and LF appear as \r and \n, and the slash
// as \/.
const std::string kSdpJson =
    "v=0\\r\\no=- 4611731400430051336 2 IN IP4 127.0.0.1\\r\\ns=-\\r\\nt=0 0\\r\\n"
    "a=fingerprint:sha-256 AB\\/CD\\r\\n";

TEST(JsonWriterTest, EscapesEachCodeUnitByTheTable) {
    struct Case {
        std::string input;
        std::string written;
    };
    const Case cases[] = {
        {"a/b", R"("a\/b")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\"\\", R"("\"\\")"},
        {std::string("\x01", 1), std::string("\"\x01\"")},
        {std::string("\0\x07\x0b\x0e\x1f", 5), std::string("\"\0\x07\x0b\x0e\x1f\"", 7)},
        {"\x7f", R"("\u007f")"},
        {"caf\xc3\xa9", R"("caf\u00e9")"},
        {"\xe2\x82\xac", R"("\u20ac")"},
        {"\xef\xbf\xbf", R"("\uffff")"},
        {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
        {" ~", R"(" ~")"},
        {"\xff", R"("\ufffd")"},
        {"\xc3", R"("\ufffd")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonWriter::quote(c.input), c.written) << c.input;
    }
}

TEST(JsonReaderTest, ReadsStandardAndLenientEscapes) {
    struct Case {
        std::string json;
        std::string value;
    };
    // Lenient reading turns an unknown escape into the escaped character itself, for example \q
    // into q. It turns a lone high surrogate into the replacement character, and it accepts a raw
    // control byte inside a string.
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\q\'\ ")", "q' "},
        {R"("\ud83d")", "\xef\xbf\xbd"},
        {std::string("\"\x01\"", 3), "\x01"},
    };
    for (const auto& c : cases) {
        auto parsed = JsonReader::parse(c.json);
        ASSERT_TRUE(parsed && parsed->is_string()) << c.json;
        EXPECT_EQ(parsed->get<std::string>(), c.value) << c.json;
    }
}

TEST(JsonReaderTest, RejectsMalformedTextWithoutCrashing) {
    const std::string bad[] = {
        "",     "{",       "{\"a\"}",   "{\"a\":}",
        "[1,]", "\"abc",   "\"\\u12\"", "tru",
        "{} x", "-",       "1e",        "{\"a\":1,}",
        "\"\\", "{'a':1}", "nul",       std::string(200, '[') + std::string(200, ']')};
    for (const auto& text : bad) {
        EXPECT_FALSE(JsonReader::parse(text).has_value()) << text;
    }
    // Whitespace around tokens and within the object is accepted.
    EXPECT_TRUE(JsonReader::parse(" {\"a\" : [1, -2.5e3, true, null]} ").has_value());
}

// Both readings refuse nesting beyond the one bound, however the text nests, before building it.
TEST(JsonReaderTest, BoundsNestingInBothReadings) {
    // arrays(n) opens and then closes n arrays: arrays(2) is "[[]]".
    const auto arrays = [](int levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // objects(n) nests n single-key objects around the value 1: objects(2) is {"k":{"k":1}}.
    const auto objects = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) {
            text += "{\"k\":";
        }
        return text + "1" + std::string(levels, '}');
    };
    // mixed(n) alternates, with arrays at even levels. For example, mixed(3) is [{"k":[]}] and
    // mixed(2) is [{"k":1}].
    const auto mixed = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) {
            text += i % 2 == 0 ? "[" : "{\"k\":";
        }
        // The innermost object needs a value.
        text += levels % 2 == 0 ? "1" : "";
        for (int i = levels - 1; i >= 0; --i) {
            text += i % 2 == 0 ? "]" : "}";
        }
        return text;
    };
    struct Case {
        std::string text;
        bool accepted;
    };
    const int bound = JsonReader::maxDepth;
    // Depth counts the containers open at once, not the brackets in the text. "[" + arrays(bound -
    // 1) + ",1]" reaches exactly bound. "[1," + arrays(bound) + "]" reaches bound + 1 even though
    // its deep part follows a sibling value.
    const Case cases[] = {
        {arrays(bound), true},
        {arrays(bound + 1), false},
        {"[" + arrays(bound - 1) + ",1]", true},
        {"[1," + arrays(bound) + "]", false},
        {objects(bound), true},
        {objects(bound + 1), false},
        {mixed(bound), true},
        {mixed(bound + 1), false},
        {arrays(300000), false},
        {objects(100000), false},
        // Unclosed: refused at the bound, not at the end of the text.
        {std::string(500000, '['), false},
    };
    // Both readings must give the same answer for every case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
        EXPECT_EQ(JsonReader::parse(c.text).has_value(), c.accepted);
        EXPECT_EQ(JsonReader::parseStrict(c.text).has_value(), c.accepted);
    }
}

TEST(JsonReaderTest, StrictReadingTakesStandardJsonOnly) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // Strict reading refuses an unknown escape, a byte that is not UTF-8, a NUL after a complete
    // value, a raw NUL inside a string, trailing text and empty text.
    const Case cases[] = {
        {R"({"a":[1,-2.5e3,true,null,"x\u00e9"]})", true},
        {" \"text\" ", true},
        {"\"\\q\"", false},
        {"{\"a\":\"\xff\"}", false},
        {std::string("{}\0{}", 5), false},
        {std::string("{\"a\":\"\0\"}", 9), false},
        {"{} x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JsonReader::parseStrict(c.text).has_value(), c.accepted);
    }
}

TEST(JsonReaderTest, ReplacesBytesThatAreNotUtf8) {
    struct Case {
        std::string json;
        std::string value;
    };
    // The UTF-8 bytes of the replacement character U+FFFD.
    const std::string fffd = "\xef\xbf\xbd";
    // Valid multi-byte text passes unchanged. In each other case the expected value counts how
    // many replacement characters the bad bytes become: a sequence cut short gives one, and the
    // other malformed forms give one per byte. A bad byte after a backslash is replaced rather
    // than refused.
    const Case cases[] = {
        {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"\"a\xff"
         "b\"",
         "a" + fffd + "b"},
        {"\"\x80\x80\"", fffd + fffd},
        {"\"\xc3\"", fffd},
        {"\"\xc0\xaf\"", fffd + fffd},
        {"\"\xe0\x80\xaf\"", fffd + fffd + fffd},
        {"\"\xed\xa0\x80\"", fffd + fffd + fffd},
        {"\"\xf4\x90\x80\x80\"", fffd + fffd + fffd + fffd},
        {"\"\xe2\x82x\"", fffd + "x"},
        {"\"\xf0\x9f\x98\"", fffd},
        {"\"\\\xff\"", fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto parsed = JsonReader::parse(c.json);
        ASSERT_TRUE(parsed && parsed->is_string());
        EXPECT_EQ(parsed->get<std::string>(), c.value);
        // What was read can always be written again.
        EXPECT_NO_THROW(parsed->dump());
    }
}

TEST(JsonReaderTest, ReadsNumbersByTheirText) {
    struct Case {
        std::string json;
        std::optional<double> value;
    };
    // 2^63 still reads as a double. The smallest subnormal and a value below the normal range read
    // exactly. 1e-400 underflows to 0 and is accepted, while 1e400 overflows and is refused. A
    // leading plus, a second decimal point, an exponent with no digits and a double minus are all
    // refused.
    const Case cases[] = {
        {"0", 0},
        {"-7", -7},
        {"1.5", 1.5},
        {"-2.5e3", -2500},
        {"1E+2", 100},
        {"9223372036854775808", 9223372036854775808.0},
        {"5e-324", 5e-324},
        {"2.2250738585072014e-309", 2.2250738585072014e-309},
        {"1e-400", 0},
        {"1e400", std::nullopt},
        {"+1", std::nullopt},
        {"[+1]", std::nullopt},
        {"1.5.3", std::nullopt},
        {"1e+", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto parsed = JsonReader::parse(c.json);
        if (!c.value) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        // A case written inside an array is compared by its first element.
        const auto& number = parsed->is_array() ? parsed->at(0) : *parsed;
        ASSERT_TRUE(number.is_number());
        EXPECT_EQ(number.get<double>(), *c.value);
    }
}

TEST(JsonReaderTest, SignAtTheStartIsNotReadAsAnExponentSign) {
    // The byte before the text is an "e": a reader that looks behind its start takes "+1" as the
    // tail of an exponent.
    const std::string backing = "e+1";
    // The view begins at "+", with "e" just before it in memory. The reader must look only within
    // the view, and so refuse the leading plus.
    EXPECT_FALSE(JsonReader::parse(std::string_view(backing).substr(1)).has_value());
}

TEST(JsonReaderTest, NumbersDoNotFollowTheProcessLocale) {
    // A locale whose decimal separator is a comma, made for this test so that none need be
    // installed on the machine.
    const auto dir =
        std::filesystem::temp_directory_path() / ("marv-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto source = dir / "comma.def";
    // The definition covers LC_NUMERIC only, with comma as the decimal separator and period as the
    // thousands separator.
    std::ofstream(source) << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                             "grouping 3;3\nEND LC_NUMERIC\n";
    // Compiles the definition into dir/comma with its output silenced; the exit status is kept
    // only for the skip message.
    const std::string make = "localedef -c -i '" + source.string() + "' -f UTF-8 '" +
                             (dir / "comma").string() + "' >/dev/null 2>&1";
    const int made = std::system(make.c_str());
    ::setenv("LOCPATH", dir.c_str(), 1);
    // setlocale returns null when the locale cannot be loaded, which leads to the skip below.
    const char* previous = std::setlocale(LC_NUMERIC, "comma");
    // The directory is removed right after setlocale, before any check can leave the test early.
    std::filesystem::remove_all(dir);
    if (!previous) {
        ::unsetenv("LOCPATH");
        MARV_MISSING_TOOL("no comma locale could be made (localedef status " << made << ")");
    }
    // Confirms that the C library now uses the comma, so the parse below really runs under it.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    auto parsed = JsonReader::parse("{\"sdpMLineIndex\":1.5,\"x\":-2.5e3}");
    // The C locale and LOCPATH are restored before the assertions, because a failing ASSERT
    // returns at once and would otherwise leave the comma locale in place for later tests.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    ASSERT_TRUE(parsed.has_value());
    // A reader that followed the process locale would stop at the "." in 1.5.
    EXPECT_EQ((*parsed)["sdpMLineIndex"].get<double>(), 1.5);
    EXPECT_EQ((*parsed)["x"].get<double>(), -2500);
}

TEST(SessionDescriptionTest, WritesOfferAndAnswerByteForByte) {
    SessionDescription offer(SessionDescription::Type::Offer, kSdp,
                             "0123456789abcdef0123456789abcdef");
    // Keys are written in the fixed order sdpMessage, tieBreaker, isOffer, with the SDP escaped
    // exactly as kSdpJson.
    EXPECT_EQ(offer.toJson(), "{\"sdpMessage\":\"" + kSdpJson +
                                  "\",\"tieBreaker\":\"0123456789abcdef0123456789abcdef\","
                                  "\"isOffer\":true}");
    SessionDescription answer(SessionDescription::Type::Answer, "v=0\r\n", "ff");
    EXPECT_EQ(answer.toJson(), R"({"sdpMessage":"v=0\r\n","tieBreaker":"ff","isOffer":false})");
    SessionDescription bare;
    // A default description writes only isOffer false; the absent SDP and tie-breaker are left out
    // rather than written as null.
    EXPECT_EQ(bare.toJson(), R"({"isOffer":false})");
}

TEST(SessionDescriptionTest, ReadsTypeSdpAndTieBreaker) {
    struct Case {
        std::string json;
        bool present;
        std::optional<SessionDescription::Type> type;
        std::optional<std::string> sdp;
        std::optional<std::string> tieBreaker;
    };
    using T = SessionDescription::Type;
    // isOffer true gives Offer, false or null gives Answer, and a missing isOffer gives no type. A
    // non-string tieBreaker and unknown keys are ignored. Only empty text and JSON null yield no
    // description. An array, a string, text that is not JSON or a truncated object still yield
    // one, with every field empty.
    const Case cases[] = {
        {"{\"isOffer\":true,\"tieBreaker\":\"t1\",\"sdpMessage\":\"" + kSdpJson + "\"}", true,
         T::Offer, kSdp, "t1"},
        {R"({"sdpMessage":"v=0","isOffer":false})", true, T::Answer, "v=0", std::nullopt},
        {R"({"sdpMessage":"v=0","isOffer":null})", true, T::Answer, "v=0", std::nullopt},
        {R"({"sdpMessage":"v=0"})", true, std::nullopt, "v=0", std::nullopt},
        {R"({"isOffer":true})", true, T::Offer, std::nullopt, std::nullopt},
        {R"({"isOffer":true,"other":{"x":[1]},"tieBreaker":5})", true, T::Offer, std::nullopt,
         std::nullopt},
        {"", false, std::nullopt, std::nullopt, std::nullopt},
        {"null", false, std::nullopt, std::nullopt, std::nullopt},
        {" null ", false, std::nullopt, std::nullopt, std::nullopt},
        {"[1,2]", true, std::nullopt, std::nullopt, std::nullopt},
        {"\"text\"", true, std::nullopt, std::nullopt, std::nullopt},
        {"not json", true, std::nullopt, std::nullopt, std::nullopt},
        {R"({"sdpMessage":"v=0",)", true, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = SessionDescription::fromJson(c.json);
        ASSERT_EQ(d.has_value(), c.present) << c.json;
        if (!d) {
            continue;
        }
        EXPECT_EQ(d->type(), c.type) << c.json;
        EXPECT_EQ(d->sdp(), c.sdp) << c.json;
        EXPECT_EQ(d->tieBreaker(), c.tieBreaker) << c.json;
    }
}

TEST(SessionDescriptionTest, ReadsOriginLine) {
    SessionDescription d(SessionDescription::Type::Offer, kSdp);
    // The session id is the second field of the o= line, and the version is the third, read as a
    // number.
    EXPECT_EQ(d.sessionId(), "4611731400430051336");
    EXPECT_EQ(d.sessionVersion(), 2u);
    // In turn: no o= line, an o= line with too few fields, and a version that is not a number.
    const std::string noOrigin[] = {"v=0\r\ns=-\r\n", "o=- 1\r\n", "o=- 1 x IN IP4 1.2.3.4\r\n"};
    EXPECT_FALSE(SessionDescription(SessionDescription::Type::Offer, noOrigin[0]).sessionId());
    EXPECT_FALSE(SessionDescription(SessionDescription::Type::Offer, noOrigin[1]).sessionId());
    EXPECT_FALSE(SessionDescription(SessionDescription::Type::Offer, noOrigin[2]).sessionVersion());
    EXPECT_FALSE(SessionDescription().sessionId());
}

TEST(CandidateTest, WritesAndReadsByteForByte) {
    const std::string attr = "a=candidate:1 1 UDP 2015363327 127.0.0.1 41818 typ host";
    // Written with sdpCandidateAttribute first and sdpMediaIndex second.
    EXPECT_EQ(
        Candidate(attr, 1).toJson(),
        R"({"sdpCandidateAttribute":"a=candidate:1 1 UDP 2015363327 127.0.0.1 41818 typ host","sdpMediaIndex":1})");
    // An attribute given without the "a=" prefix reads back with the prefix added.
    EXPECT_EQ(Candidate(attr.substr(2), 0).sdpCandidateAttribute(), attr);

    struct Case {
        std::string json;
        bool present;
        std::optional<std::string> attribute;
        int index;
    };
    // Reading adds a missing "a=" prefix. It gives no attribute for end-of-candidates, for an
    // empty "a=candidate:" or for a non-string, and it reads a wrong-typed, negative or oversized
    // index as 0. Unlike SessionDescription::fromJson, it yields no candidate for anything that is
    // not a JSON object, "[]" included.
    const Case cases[] = {
        {R"({"sdpMediaIndex":2,"sdpCandidateAttribute":"candidate:1 1 UDP 1 127.0.0.1 9 typ host"})",
         true, "a=candidate:1 1 UDP 1 127.0.0.1 9 typ host", 2},
        {R"({"sdpCandidateAttribute":"a=candidate:1 1 UDP 1 127.0.0.1 9 typ host","sdpMediaIndex":0})",
         true, "a=candidate:1 1 UDP 1 127.0.0.1 9 typ host", 0},
        {R"({"sdpCandidateAttribute":"a=end-of-candidates","sdpMediaIndex":0})", true, std::nullopt,
         0},
        {R"({"sdpCandidateAttribute":"a=candidate:","sdpMediaIndex":3})", true, std::nullopt, 3},
        {R"({"sdpCandidateAttribute":7,"sdpMediaIndex":"x"})", true, std::nullopt, 0},
        {R"({"sdpMediaIndex":-4})", true, std::nullopt, 0},
        {R"({"sdpMediaIndex":99999999999})", true, std::nullopt, 0},
        {"", false, std::nullopt, 0},
        {"null", false, std::nullopt, 0},
        {"[]", false, std::nullopt, 0},
        {"{", false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto candidate = Candidate::fromJson(c.json);
        ASSERT_EQ(candidate.has_value(), c.present) << c.json;
        if (!candidate) {
            continue;
        }
        EXPECT_EQ(candidate->sdpCandidateAttribute(), c.attribute) << c.json;
        EXPECT_EQ(candidate->sdpMediaIndex(), c.index) << c.json;
    }
}

TEST(TieBreakerTest, IsThirtyTwoLowerHexDigitsAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        // Each value is 32 lowercase hex digits with '4' at index 12, the layout of a version-4
        // UUID without dashes, and 100 calls must give 100 distinct values.
        const std::string t = newTieBreaker();
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        EXPECT_EQ(t[12], '4');
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace marv::rtc
