/*
 * Feeds one table of texts to both JSON-to-dictionary converters and checks which become
 * dictionaries and what each prints. A top-level object is accepted, an array is refused silently,
 * and anything unparsable, nested past 64 containers or holding a NUL is refused with the failure
 * line.
 */
#include "backend/JsonUtil.h"

#include <gtest/gtest.h>

#include "backend/JsonHelper.h"

namespace marv::backend {
namespace {

// An object holding `levels` containers in all: arrays inside one object.
std::string nestedObject(int levels) {
    // Example: levels 3 gives {"a":[[]]}, one object and two arrays.
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(JsonUtilTest, OnlyObjectsBecomeDictionaries) {
    struct Case {
        std::string text;
        bool dictionary;
        std::string output;
    };
    const std::string failure = "Something went wrong\n";
    const std::vector<Case> cases = {
        {R"({"a":"x","n":1,"b":true,"z":null,"l":[1],"o":{}})", true, ""},
        {"{}", true, ""},
        {" {\"a\":1} \n", true, ""},
        {"[1,2]", false, ""},
        {"[]", false, ""},
        {"", false, failure},
        {"hello", false, failure},
        {"\"text\"", false, failure},
        {"42", false, failure},
        {"true", false, failure},
        {"null", false, failure},
        {"{\"a\":1", false, failure},
        {"{\"a\":1}{}", false, failure},
        {"{\"a\":\"\xff\"}", false, failure},
        {"\xef\xbb\xbf{}", true, ""},
        {"{\"\xc3\xa9\":\"\xe2\x82\xac\"}", true, ""},
        {std::string(10000, '['), false, failure},
        // Nesting is bounded: a reply nested far deeper is refused before it is built.
        {nestedObject(64), true, ""},
        {nestedObject(65), false, failure},
        {nestedObject(100000), false, failure},
        // A NUL ends nothing: what follows it still belongs to the text.
        {std::string("{}\0x", 4), false, failure},
        {std::string("{\"a\":1}\0{\"b\":2}", 15), false, failure},
        {std::string("{} \0", 4), false, failure},
        {std::string("[1]\0", 4), false, failure},
        {std::string("{\"a\":\"\0\"}", 9), false, failure},
    };
    for (const Case& c : cases) {
        // Both converters answer to the same expectation, printed output included.
        for (auto convert : {&JsonUtil::jsonToDictionary, &JsonHelper::jsonToDictionary}) {
            // The trace shows at most 40 characters of a long text.
            SCOPED_TRACE(c.text.substr(0, 40));
            ::testing::internal::CaptureStdout();
            const auto result = convert(c.text);
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
            EXPECT_EQ(result.has_value(), c.dictionary);
            if (result) {
                // A result, when present, must be an object, never an array that parsed.
                EXPECT_TRUE(result->is_object());
            }
        }
    }
}

}  // namespace
}  // namespace marv::backend
