/*
 * Fixes the dictionary form of PeerMessage, whose five fields are optional texts. toDictionary
 * writes only the fields that are present. fromDictionary takes a key only when its value is a
 * JSON string, and it returns an all-absent message for input that is not an object instead of
 * failing.
 */
#include "sharing/PeerMessage.h"

#include <string>

#include <gtest/gtest.h>

namespace marv::sharing {
namespace {

using nlohmann::json;

// The argument order (tag, clientId, data, toClientId, role) differs from the key order in the
// dictionary.
PeerMessage message(std::optional<std::string> tag, std::optional<std::string> clientId,
                    std::optional<std::string> data, std::optional<std::string> toClientId,
                    std::optional<std::string> role) {
    PeerMessage m;
    m.tag = std::move(tag);
    m.clientId = std::move(clientId);
    m.data = std::move(data);
    m.toClientId = std::move(toClientId);
    m.role = std::move(role);
    return m;
}

TEST(PeerMessageTest, DictionaryHoldsExactlyTheFiveTexts) {
    json dictionary = message("answer", "c1", "x", "c2", "presenter").toDictionary();
    // nlohmann json objects compare by key and value, so the key order written here does not
    // matter.
    EXPECT_EQ(dictionary, json({{"tag", "answer"},
                                {"clientId", "c1"},
                                {"role", "presenter"},
                                {"toClientId", "c2"},
                                {"data", "x"}}));
    // Absent fields are left out and read back as absent, not as empty texts.
    PeerMessage partial = message("screen", std::nullopt, "{}", std::nullopt, "");
    // The empty role stays as a present empty text, while the absent clientId and toClientId are
    // omitted.
    EXPECT_EQ(partial.toDictionary(), json({{"tag", "screen"}, {"data", "{}"}, {"role", ""}}));
    // The round trip must give back an equal message, with the absent fields still absent.
    EXPECT_EQ(PeerMessage::fromDictionary(partial.toDictionary()), partial);
}

TEST(PeerMessageTest, ReadsOnlyTextValuesAndNeverFails) {
    struct Case {
        const char* name;
        json dictionary;
        PeerMessage expected;
    };
    const std::nullopt_t none = std::nullopt;
    // Keys match case-sensitively, so TAG and clientid are ignored and the empty tag is kept. A
    // string that holds JSON text is not parsed, and numbers, booleans, null, objects and arrays
    // all read as absent.
    const Case cases[] = {
        {"all five", json::parse(R"({"tag":"offer","clientId":"A","data":"{\"x\":1}",
                                      "toClientId":"B","role":"viewer"})"),
         message("offer", "A", "{\"x\":1}", "B", "viewer")},
        {"number client id", json({{"tag", "offer"}, {"clientId", 5}}),
         message("offer", none, none, none, none)},
        {"other JSON types",
         json::parse(R"({"tag":null,"clientId":true,"data":{"a":1},"toClientId":["B"],
                         "role":1.5})"),
         message(none, none, none, none, none)},
        {"extra keys and empty texts",
         json({{"tag", ""}, {"TAG", "offer"}, {"clientid", "x"}, {"extra", "y"}}),
         message("", none, none, none, none)},
        {"empty object", json::object(), message(none, none, none, none, none)},
        {"array", json::array({"tag", "offer"}), message(none, none, none, none, none)},
        {"string", json("{\"tag\":\"offer\"}"), message(none, none, none, none, none)},
        {"null", json(nullptr), message(none, none, none, none, none)},
        {"number", json(42), message(none, none, none, none, none)},
    };
    for (const Case& c : cases) {
        // Labels each failure with the case name, since all cases share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeerMessage::fromDictionary(c.dictionary), c.expected);
    }
}

}  // namespace
}  // namespace marv::sharing
