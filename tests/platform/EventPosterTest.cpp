/*
 * Checks the table that turns Mac key codes into keysyms, and checks that a fake poster sends
 * nothing for codes that have no keysym. The first test passes each row through
 * keysymForMacKeyCode and compares the optional result. The second test shows that keyPressMac and
 * keyDownMac return false and record no events for unmapped codes. It also shows that a mapped
 * code records a down event followed by an up event.
 */
#include "platform/EventPoster.h"

#include <gtest/gtest.h>

#include "fakes/FakeEventPoster.h"

namespace marv::platform {
namespace {

using fakes::FakeEventPoster;

TEST(EventPosterTest, TranslatesMacKeyCodesOfTheAnsiLayoutToKeysyms) {
    // Each row pairs a Mac key code with the keysym it must give, or nullopt when it must give
    // none.
    struct Case {
        std::int64_t mac;
        std::optional<std::uint32_t> keysym;
    };
    // The nullopt rows cover gaps inside the mapped range (10, 63), the code just above the
    // highest mapped one here (127), a negative code, and values at and beyond 16 bits. So every
    // code the table lacks must be rejected.
    for (const auto& c : std::initializer_list<Case>{{0, 'a'},
                                                     {1, 's'},
                                                     {11, 'b'},
                                                     {23, '5'},
                                                     {29, '0'},
                                                     {27, '-'},
                                                     {24, '='},
                                                     {42, '\\'},
                                                     {47, '.'},
                                                     {49, ' '},
                                                     {36, 0xff0d},
                                                     {48, 0xff09},
                                                     {51, 0xff08},
                                                     {53, 0xff1b},
                                                     {55, 0xffeb},
                                                     {56, 0xffe1},
                                                     {59, 0xffe3},
                                                     {76, 0xff8d},
                                                     {82, 0xffb0},
                                                     {92, 0xffb9},
                                                     {96, 0xffc2},
                                                     {122, 0xffbe},
                                                     {117, 0xffff},
                                                     {123, 0xff51},
                                                     {124, 0xff53},
                                                     {125, 0xff54},
                                                     {126, 0xff52},
                                                     {10, std::nullopt},
                                                     {63, std::nullopt},
                                                     {127, std::nullopt},
                                                     {-1, std::nullopt},
                                                     {65535, std::nullopt},
                                                     {65536, std::nullopt}}) {
        // Tags any failure with the key code, so the failing row can be found in the output.
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(EventPoster::keysymForMacKeyCode(c.mac), c.keysym);
    }
}

TEST(EventPosterTest, MacKeyCodeWithoutKeysymPostsNothing) {
    FakeEventPoster poster;
    // Both unmapped codes, including the negative one, must report false; the empty event list
    // then proves neither posted anything.
    EXPECT_FALSE(poster.keyPressMac(10));
    EXPECT_FALSE(poster.keyDownMac(-5));
    EXPECT_TRUE(poster.events().empty());
    EXPECT_TRUE(poster.keyPressMac(0));
    // keyPressMac(0) gives exactly two events, KeyDown then KeyUp, and both carry 'a', which the
    // table maps to code 0.
    EXPECT_EQ(poster.events(), (std::vector<FakeEventPoster::Event>{
                                   FakeEventPoster::key(FakeEventPoster::Kind::KeyDown, 'a'),
                                   FakeEventPoster::key(FakeEventPoster::Kind::KeyUp, 'a')}));
}

}  // namespace
}  // namespace marv::platform
