/*
 * Table-driven checks of how ScreenShareMessage reads a JSON object into its fields and writes
 * them back as text. fromJson is fed valid, malformed, partial and mistyped text, and each field
 * of the result is compared with an expected message built by make or actionOnly. toJson output is
 * compared as exact text, so key order and number spelling both matter. A last test writes
 * positions and reads them back to show that floats survive the trip unchanged.
 */
#include "sharing/ScreenShareMessage.h"

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace marv::sharing {
namespace {

// The seven keys every remote-control message must carry, ahead of the case's own members.
std::string withRequired(const std::string& posX, const std::string& posY,
                         const std::string& rest = "") {
    // rest must begin with a comma, because it is spliced in right after hasControl. For example,
    // withRequired("0.5", "null") gives posY null, which the reader treats as a null position.
    return R"({"action":"mouse-move","posX":)" + posX + R"(,"posY":)" + posY +
           R"(,"key":12,"orginX":1,"orginY":0,"hasControl":true)" + rest + "}";
}

// bitRateScore and isPresenter default to 0 and false. These are the values fromJson leaves when
// those optional keys are absent, so cases without them need not pass them.
ScreenShareMessage make(std::string action, float posX, float posY, std::int64_t key,
                        std::int64_t orginX, std::int64_t orginY, bool hasControl,
                        std::int64_t bitRateScore = 0, bool isPresenter = false) {
    ScreenShareMessage m;
    m.action = std::move(action);
    m.posX = posX;
    m.posY = posY;
    m.key = key;
    m.orginX = orginX;
    m.orginY = orginY;
    m.hasControl = hasControl;
    m.bitRateScore = bitRateScore;
    m.isPresenter = isPresenter;
    return m;
}

// Expected result when a position is null: the action is read, but every other field keeps its
// default, including orginY's 1.
ScreenShareMessage actionOnly(std::string action) {
    ScreenShareMessage m;
    m.action = std::move(action);
    return m;
}

// text is handed to fromJson as it is, and expected is compared with the result field by field
// rather than as a whole.
struct ReadCase {
    const char* name;
    std::string text;
    ScreenShareMessage expected;
};

// Lets gtest print the case's name in failure output instead of a byte dump of its members.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenShareMessageReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ScreenShareMessageReadTest, ReadsAsExpected) {
    const ReadCase& c = GetParam();
    // fromJson returns a message for every input in the table, malformed text included; bad input
    // shows up only as default-valued fields.
    ScreenShareMessage got = ScreenShareMessage::fromJson(c.text);
    EXPECT_EQ(got.action, c.expected.action);
    // Exact float comparison: the value must be the nearest single-precision value.
    EXPECT_EQ(got.posX, c.expected.posX);
    EXPECT_EQ(got.posY, c.expected.posY);
    EXPECT_EQ(got.key, c.expected.key);
    EXPECT_EQ(got.orginX, c.expected.orginX);
    EXPECT_EQ(got.orginY, c.expected.orginY);
    EXPECT_EQ(got.hasControl, c.expected.hasControl);
    EXPECT_EQ(got.bitRateScore, c.expected.bitRateScore);
    EXPECT_EQ(got.isPresenter, c.expected.isPresenter);
}

// Any input that is not an object carrying all seven required keys yields a default message. A
// null on posX or posY drops everything but the action, while a null on the other keys defaults
// only that key. Integers accept whole-valued floats such as 3.0 but keep their default for 1.5,
// 1e30 or anything above INT64_MAX. For example, orginY's 18446744073709551615 leaves it at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenShareMessageReadTest,
    testing::Values(
        ReadCase{"EmptyObject", "{}", ScreenShareMessage{}},
        ReadCase{"EmptyText", "", ScreenShareMessage{}},
        ReadCase{"NotJson", "mouse-move 0.5 0.5", ScreenShareMessage{}},
        ReadCase{"TruncatedJson", R"({"action":"key-down","posX":)", ScreenShareMessage{}},
        ReadCase{"TopLevelArray", R"([{"action":"left-click"}])", ScreenShareMessage{}},
        ReadCase{"TopLevelString", R"("left-click")", ScreenShareMessage{}},
        ReadCase{"TopLevelNull", "null", ScreenShareMessage{}},
        ReadCase{"MissingOrginY",
                 R"({"action":"left-click","posX":0.5,"posY":0.5,"key":0,"orginX":0,)"
                 R"("hasControl":true})",
                 ScreenShareMessage{}},
        ReadCase{"MissingHasControl",
                 R"({"action":"left-click","posX":0.5,"posY":0.5,"key":0,"orginX":0,"orginY":0})",
                 ScreenShareMessage{}},
        ReadCase{"AllKeys", withRequired("0.5", "0.75", R"(,"isPresenter":true,"bitRateScore":2)"),
                 make("mouse-move", 0.5f, 0.75f, 12, 1, 0, true, 2, true)},
        ReadCase{"PosXNullKeepsOnlyAction",
                 R"({"action":"key-down","posX":null,"posY":0.5,"key":36,"orginX":1,"orginY":0,)"
                 R"("hasControl":true,"isPresenter":true,"bitRateScore":3})",
                 actionOnly("key-down")},
        ReadCase{"PosYNullKeepsOnlyAction", withRequired("0.5", "null", R"(,"bitRateScore":3)"),
                 actionOnly("mouse-move")},
        ReadCase{"NoBitRateScore", withRequired("0.5", "0.5", R"(,"isPresenter":true)"),
                 make("mouse-move", 0.5f, 0.5f, 12, 1, 0, true, 0, true)},
        ReadCase{"NoIsPresenter", withRequired("0.5", "0.5", R"(,"bitRateScore":1)"),
                 make("mouse-move", 0.5f, 0.5f, 12, 1, 0, true, 1, false)},
        ReadCase{"IntegerPosition", withRequired("0.25", "1"),
                 make("mouse-move", 0.25f, 1.0f, 12, 1, 0, true)},
        ReadCase{"NearestFloat", withRequired("0.3", "0.1"),
                 make("mouse-move", 0.3f, 0.1f, 12, 1, 0, true)},
        ReadCase{"ExponentPosition", withRequired("5e-1", "-2.5E0"),
                 make("mouse-move", 0.5f, -2.5f, 12, 1, 0, true)},
        ReadCase{"ExtraKeysIgnored",
                 withRequired("0.5", "0.5", R"(,"timestamp":1700000000000,"nested":{"a":[1]})"),
                 make("mouse-move", 0.5f, 0.5f, 12, 1, 0, true)},
        ReadCase{"NullActionIsEmpty",
                 R"({"action":null,"posX":0.5,"posY":0.5,"key":1,"orginX":0,"orginY":1,)"
                 R"("hasControl":false})",
                 make("", 0.5f, 0.5f, 1, 0, 1, false)},
        ReadCase{"UnicodeAction",
                 R"({"action":"\u00e9\"x","posX":0,"posY":0,"key":0,"orginX":0,"orginY":1,)"
                 R"("hasControl":false})",
                 actionOnly("\xc3\xa9\"x")},
        // Values of the wrong type leave their own field at the default.
        ReadCase{"WrongTypes",
                 R"({"action":7,"posX":"0.5","posY":true,"key":"36","orginX":[1],"orginY":{},)"
                 R"("hasControl":"true","isPresenter":1,"bitRateScore":"3"})",
                 ScreenShareMessage{}},
        ReadCase{"NullKeyAndFlags",
                 R"({"action":"key-down","posX":0.5,"posY":0.5,"key":null,"orginX":null,)"
                 R"("orginY":null,"hasControl":null})",
                 make("key-down", 0.5f, 0.5f, 0, 0, 1, false)},
        ReadCase{"WholeFloatIntegers",
                 R"({"action":"stats","posX":0,"posY":0,"key":3.0,"orginX":-1.0,"orginY":0.0,)"
                 R"("hasControl":false,"bitRateScore":2.0})",
                 make("stats", 0, 0, 3, -1, 0, false, 2)},
        ReadCase{
            "FractionalAndHugeIntegers",
            R"({"action":"stats","posX":0,"posY":0,"key":1.5,"orginX":1e30,)"
            R"("orginY":18446744073709551615,"hasControl":false,"bitRateScore":-9223372036854775808})",
            make("stats", 0, 0, 0, 0, 1, false, INT64_MIN)},
        // Beyond the float range there is no nearest value; the position keeps its default.
        ReadCase{"PositionOutOfFloatRange", withRequired("1e300", "-1e39"),
                 make("mouse-move", 0, 0, 12, 1, 0, true)}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// expected is the exact text that toJson must produce, byte for byte.
struct WriteCase {
    const char* name;
    ScreenShareMessage message;
    std::string expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenShareMessageWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(ScreenShareMessageWriteTest, WritesAsExpected) {
    EXPECT_EQ(GetParam().message.toJson(), GetParam().expected);
}

// toJson writes seven keys in the order action, posX, posY, orginX, orginY, key, hasControl, and
// leaves out bitRateScore and isPresenter even when they are set. Floats take the shortest
// spelling that reads back as the same float, with .0 added to whole numbers and no exponent; for
// example, 1e-7f is written 0.0000001.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenShareMessageWriteTest,
    testing::Values(
        WriteCase{"Defaults", ScreenShareMessage{},
                  R"({"action":"","posX":0.0,"posY":0.0,"orginX":0,"orginY":1,"key":0,)"
                  R"("hasControl":false})"},
        WriteCase{"WholeNumbersGetFraction",
                  make("mouse-move", 1.0f, 2.0f, 36, 1, 0, true, 3, true),
                  R"({"action":"mouse-move","posX":1.0,"posY":2.0,"orginX":1,"orginY":0,)"
                  R"("key":36,"hasControl":true})"},
        WriteCase{"ShortestFloat", make("m", 0.3f, 0.1f, 0, 0, 1, false),
                  R"({"action":"m","posX":0.3,"posY":0.1,"orginX":0,"orginY":1,"key":0,)"
                  R"("hasControl":false})"},
        WriteCase{"NegativeAndSmall", make("m", -0.25f, 1e-7f, -5, -1, 1, false),
                  R"({"action":"m","posX":-0.25,"posY":0.0000001,"orginX":-1,"orginY":1,)"
                  R"("key":-5,"hasControl":false})"},
        WriteCase{"ActionUnescaped", actionOnly("say \"hi\"\\"),
                  R"({"action":"say "hi"\","posX":0.0,"posY":0.0,"orginX":0,"orginY":1,)"
                  R"("key":0,"hasControl":false})"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Each value goes through toJson then fromJson and must come back as the identical float.
// 16777217.0f is not representable and rounds to 16777216, which must be read back as that same
// float.
TEST(ScreenShareMessageTest, WrittenPositionsReadBackUnchanged) {
    for (float value : {0.3f, 0.1f, 0.123456789f, 1.0f / 3.0f, 0.999999f, 1e-7f, 16777217.0f}) {
        ScreenShareMessage m = make("mouse-move", value, 1.0f - value, 1, 0, 1, true);
        ScreenShareMessage back = ScreenShareMessage::fromJson(m.toJson());
        EXPECT_EQ(back.posX, m.posX) << m.toJson();
        EXPECT_EQ(back.posY, m.posY) << m.toJson();
        EXPECT_EQ(back.action, m.action);
    }
}

}  // namespace
}  // namespace marv::sharing
