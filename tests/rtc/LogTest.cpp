/*
 * Exercises the static logging front end and its two text helpers. Providers set on Log receive
 * only events at or above their own level that also pass their optional filter, and setProvider
 * replaces the current provider rather than adding one. A system-log provider turns each event
 * into one line in whatever sink is installed on platform::SystemLog. The fixture's TearDown
 * clears both the providers and the installed sink, so no test inherits another's. The two free
 * tests pin down Log::format's single-pass placeholder substitution and Log::excerpt's bounded
 * one-line prefix.
 */
#include "rtc/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/RecordingSystemLog.h"
#include "platform/SystemLog.h"
#include "rtc/Exception.h"
#include "rtc/SystemLogProvider.h"

using namespace marv;

namespace {

// Keeps only the message text of each event it receives. The tests rely on the level threshold and
// the filter having been applied before doLog runs.
class RecordingProvider : public rtc::LogProvider {
public:
    using LogProvider::LogProvider;
    void doLog(const rtc::LogEvent& event) override { messages.push_back(event.message); }
    std::vector<std::string> messages;
};

class LogTest : public ::testing::Test {
protected:
    // Log and SystemLog are process-wide. Without resetting both, a provider or sink left by one
    // test would receive the next test's events.
    void TearDown() override {
        rtc::Log::removeProviders();
        platform::SystemLog::install(nullptr);
    }
};

TEST_F(LogTest, ProviderReceivesEventsAtOrAboveItsLevel) {
    // With the threshold at Warn, only three of the six writes below pass: warn, error and fatal.
    auto provider = std::make_shared<RecordingProvider>(rtc::LogLevel::Warn);
    rtc::Log::setProvider(provider);
    rtc::Log::verbose("t", "verbose");
    rtc::Log::debug("t", "debug");
    rtc::Log::info("t", "info");
    rtc::Log::warn("t", "warn");
    rtc::Log::error("t", "error");
    rtc::Log::write(rtc::LogLevel::Fatal, "t", "fatal");
    EXPECT_EQ(provider->messages, (std::vector<std::string>{"warn", "error", "fatal"}));
}

TEST_F(LogTest, FilterAndReplacement) {
    auto first = std::make_shared<RecordingProvider>(rtc::LogLevel::Verbose);
    // The filter applies on top of the level. "drop" at Info clears the Verbose threshold but
    // fails the filter, so only "a" is kept.
    first->setFilter([](const rtc::LogEvent& e) { return e.tag == "keep"; });
    rtc::Log::setProvider(first);
    rtc::Log::info("keep", "a");
    rtc::Log::info("drop", "b");
    auto second = std::make_shared<RecordingProvider>();
    // Replacement, not addition: after this call "c" reaches only the second provider, and the
    // first keeps its single message.
    rtc::Log::setProvider(second);
    rtc::Log::info("keep", "c");
    EXPECT_EQ(first->messages, (std::vector<std::string>{"a"}));
    EXPECT_EQ(second->messages, (std::vector<std::string>{"c"}));
}

TEST_F(LogTest, NoProviderMeansEventsGoNowhere) {
    rtc::Log::removeProviders();
    EXPECT_TRUE(rtc::Log::providers().empty());
    // No expectation follows; the call must simply return when there is nowhere to deliver the
    // event.
    rtc::Log::error("t", "lost");
}

TEST_F(LogTest, SystemLogProviderWritesOneLineWithException) {
    auto sink = std::make_shared<fakes::RecordingSystemLog>();
    platform::SystemLog::install(sink);
    // The Debug threshold drops the verbose "hidden" call, so exactly one line reaches the sink.
    rtc::Log::setProvider(std::make_shared<rtc::SystemLogProvider>(rtc::LogLevel::Debug));
    rtc::Log::verbose("Peer", "hidden");
    // The exception's message is appended in parentheses. The "%@" in the text is not treated as a
    // placeholder and is kept as written.
    rtc::Log::error("Main", "Could not start local media. %@",
                    std::make_exception_ptr(rtc::Exception("no window")));
    const auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[ERROR] Main: Could not start local media. %@ (no window)");
}

}  // namespace

// Placeholders are filled in one pass: text that an argument brings in is never read again.
TEST(LogFormat, FillsPlaceholdersOnceAndLeavesArgumentsLiteral) {
    struct Case {
        const char* text;
        std::initializer_list<std::string_view> args;
        const char* expected;
    };
    // Read together, these cases show the rules: argument text is copied as is ("{1}" stays
    // "{1}"), indexes may repeat or appear out of order, an index with no argument is left
    // verbatim, malformed braces are untouched, and in "{{0}}" only the inner "{0}" is replaced.
    const Case cases[] = {
        {"Connection {0} is {1}.", {"peer-1", "Connected"}, "Connection peer-1 is Connected."},
        {"{0}: Could not parse remote description: {1}",
         {"{1}", "x"},
         "{1}: Could not parse remote description: x"},
        {"{0} and {1}", {"{1}{0}", "b"}, "{1}{0} and b"},
        {"{1} before {0}", {"a", "b"}, "b before a"},
        {"{0}{0}", {"x"}, "xx"},
        {"missing {1}", {"a"}, "missing {1}"},
        {"not placeholders: {} {a} {0 {-1} {", {"x"}, "not placeholders: {} {a} {0 {-1} {"},
        {"{{0}}", {"x"}, "{x}"},
        {"", {"x"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rtc::Log::format(c.text, c.args), c.expected);
    }
}

// Outside text reaches a log line only as a short excerpt of one line.
TEST(LogExcerpt, KeepsAShortPrefixOfOneLine) {
    // Text up to n bytes is kept whole. Anything longer is cut to at most n bytes and followed by
    // "... (" plus the full input length and " bytes)". Each CR, LF, tab and DEL byte becomes '?'.
    // In the last case the input is n-1 'a's, two bytes and 'z', so n+2 bytes, and the cut falls
    // before the two-byte sequence.
    const std::size_t n = rtc::Log::excerptBytes;
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"short", "v=0", "v=0"},
        {"empty", "", ""},
        {"exactly the bound", std::string(n, 'a'), std::string(n, 'a')},
        {"one beyond", std::string(n + 1, 'a'),
         std::string(n, 'a') + "... (" + std::to_string(n + 1) + " bytes)"},
        {"a megabyte", std::string(1 << 20, 'x'),
         std::string(n, 'x') + "... (" + std::to_string(1 << 20) + " bytes)"},
        {"line breaks", "a\r\nb\tc\x7f", "a??b?c?"},
        // The two-byte "é" straddling the bound is left out whole.
        {"cut before a sequence", std::string(n - 1, 'a') + "\xc3\xa9z",
         std::string(n - 1, 'a') + "... (" + std::to_string(n + 2) + " bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rtc::Log::excerpt(c.text), c.expected);
    }
}
