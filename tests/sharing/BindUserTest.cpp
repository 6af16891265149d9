/*
 * Checks BindUser's three forms. toJson writes the four fields as JSON text in id, name, role,
 * mhistory order with escapes. toDictionary yields a json object whose role key is spelled "role
 * =". fromJson reads text back: input that is not a JSON object gives the default record, and a
 * key that is missing or not a string leaves its field empty. The last test feeds toJson's output
 * into fromJson to check that the two agree.
 */
#include "sharing/BindUser.h"

#include <string>

#include <gtest/gtest.h>

namespace marv::sharing {
namespace {

// Builds a record from its four fields; mhistory defaults to empty so most cases can omit it,
// while BindUser{} in the tables stands for the all-empty record.
BindUser user(std::string id, std::string name, std::string role, std::string mhistory = "") {
    BindUser u;
    u.id = std::move(id);
    u.name = std::move(name);
    u.role = std::move(role);
    u.mhistory = std::move(mhistory);
    return u;
}

TEST(BindUserTest, WritesJsonTextInKeyOrderWithEscapes) {
    struct Case {
        BindUser user;
        std::string expected;
    };
    const Case cases[] = {
        {BindUser{}, R"({"id":"","name":"","role":"","mhistory":""})"},
        {user("u1", "", "presenter"), R"({"id":"u1","name":"","role":"presenter","mhistory":""})"},
        {user("u\"1", "a\\b", "r"), R"({"id":"u\"1","name":"a\\b","role":"r","mhistory":""})"},
        {user("line\nbreak", "tab\there", "\x01", "m"),
         R"({"id":"line\nbreak","name":"tab\there","role":"\u0001","mhistory":"m"})"},
        // Non-ASCII names stay UTF-8; the slash needs no escape.
        {user("u/2", "J\xc3\xb6rg", "viewer"),
         "{\"id\":\"u/2\",\"name\":\"J\xc3\xb6rg\",\"role\":\"viewer\",\"mhistory\":\"\"}"},
        // Invalid UTF-8 from outside must not break the record: the bad byte is replaced.
        {user("\xff", "", ""),
         "{\"id\":\"\xef\xbf\xbd\",\"name\":\"\",\"role\":\"\",\"mhistory\":\"\"}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.user.toJson(), c.expected);
    }
}

TEST(BindUserTest, DictionaryFormUsesTheRoleKeyWithBlankAndEquals) {
    // The dictionary keeps all four values but stores role under "role =", so a lookup of "role"
    // finds nothing, as the next check confirms.
    nlohmann::json dictionary = user("u1", "Ann", "presenter", "client-7").toDictionary();
    EXPECT_EQ(
        dictionary,
        nlohmann::json(
            {{"id", "u1"}, {"name", "Ann"}, {"role =", "presenter"}, {"mhistory", "client-7"}}));
    EXPECT_FALSE(dictionary.contains("role"));
}

TEST(BindUserTest, ReadsJsonTextAndToleratesBadInput) {
    struct Case {
        const char* text;
        BindUser expected;
    };
    // The cases cover a well-formed object and reordered keys with an extra key ignored. They also
    // cover empty or malformed text and valid JSON that is not an object; each of these yields the
    // all-empty record instead of failing.
    const Case cases[] = {
        {R"({"id":"u1","name":"Ann","role":"presenter","mhistory":"m"})",
         user("u1", "Ann", "presenter", "m")},
        {R"({"mhistory":"m","role":"r","name":"n","id":"i","extra":1})", user("i", "n", "r", "m")},
        {"", BindUser{}},
        {"not json", BindUser{}},
        {R"({"id":"u1")", BindUser{}},
        {R"(["u1","Ann"])", BindUser{}},
        {R"("u1")", BindUser{}},
        {"null", BindUser{}},
        // A missing key or a value that is not text leaves that field empty.
        {R"({"id":"u1","role":"r"})", user("u1", "", "r")},
        {R"({"id":5,"name":null,"role":["r"],"mhistory":{"a":1}})", BindUser{}},
        // The dictionary key "role =" is not the JSON key.
        {R"({"id":"u1","role =":"r"})", user("u1", "", "")},
    };
    for (const Case& c : cases) {
        // Streaming the input text into the failure message names the case that failed.
        EXPECT_EQ(BindUser::fromJson(c.text), c.expected) << c.text;
    }
}

TEST(BindUserTest, JsonTextReadsBack) {
    // Mixes a quote, a backslash, a newline and a two-byte UTF-8 sequence, so the round trip
    // passes through several escape paths at once.
    BindUser original = user("id \"quoted\"", "back\\slash", "line\nrole", "\xc3\xa9");
    EXPECT_EQ(BindUser::fromJson(original.toJson()), original);
}

}  // namespace
}  // namespace marv::sharing
