// The fuzz target's entry with inputs that once were or could be trouble; it runs in every build
// so the target keeps compiling and its seeds keep passing without a fuzzing toolchain.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(ManualSignallingFuzzerSeedsTest, SeedsRunThroughTheTarget) {
    const std::string seeds[] = {
        "",
        "null",
        "[]",
        "\"text\"",
        "{}",
        R"({"tag":"offer","clientId":"P","toClientId":"SELF","data":"{\"sdpMessage\":\"v=0\",\"isOffer\":true,\"tieBreaker\":\"0\"}"})",
        R"({"tag":"offer","clientId":"P","toClientId":"SELF","data":"null"})",
        R"({"tag":"offer","clientId":"P","toClientId":"SELF","data":"{\"isOffer\":\"yes\"}"})",
        R"({"tag":"answer","clientId":"P","toClientId":"SELF","data":"{\"sdpMessage\":7}"})",
        R"({"tag":"candidate","clientId":"P","toClientId":"SELF","data":"{\"sdpCandidateAttribute\":\"a=\",\"sdpMediaIndex\":-99999999999}"})",
        R"({"tag":"screen","data":"{\"action\":[1],\"posX\":1e400}"})",
        R"({"id":"x","name":"y","role":"z","mhistory":"P"})",
        R"({"tag":"offer","clientId":null,"toClientId":"SELF","data":"{}"})",
        "{\"tag\":\"\\u0000\",\"toClientId\":\"SELF\"}",
    };
    for (const std::string& seed : seeds) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()),
            0);
    }
}

}  // namespace
