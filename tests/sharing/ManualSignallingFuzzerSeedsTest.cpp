// Every input of the manual-signalling target's corpus through the target's own entry, in every
// build: the target keeps compiling, and each seed is checked for what the service does with it.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/FuzzManualSignalling.h"
#include "sharing/ScreenShareServiceBase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(ManualSignallingFuzzerSeedsTest, EveryCorpusInputLeavesTheServiceBoundedAndWorking) {
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(MARV_MANUAL_SIGNALLING_CORPUS)) {
        if (entry.is_regular_file()) {
            seeds.push_back(entry.path());
        }
    }
    std::sort(seeds.begin(), seeds.end());
    ASSERT_GE(seeds.size(), 14u) << MARV_MANUAL_SIGNALLING_CORPUS;
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.filename().string());
        std::ifstream in(seed, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const auto outcome = marv::fuzz::probeManualSignalling();
        // The announced peer's offering connection, at most one answer and one offer more.
        EXPECT_GE(outcome.connectionsMade, 1u);
        EXPECT_LE(outcome.connectionsMade, 3u);
        EXPECT_LE(outcome.connectionsOpen, marv::sharing::ScreenShareServiceBase::maxConnections);
        EXPECT_TRUE(outcome.remoteControlArrives);
    }
}

}  // namespace
