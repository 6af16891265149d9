/*
 * Pins the KeyBoardMap table of 47 entries, each pairing a pc key code with a mac code, along with
 * its lookup and the fixed action texts of ScreenShareAction. The table is checked at chosen rows,
 * and each side is checked to hold no repeated code. macForPc returns the mac code of the first
 * entry with the given pc code, or nothing if there is none. addMapping appends an entry without
 * changing earlier lookups.
 */
#include "shell/KeyBoardMap.h"

#include <gtest/gtest.h>

#include <set>

#include "shell/ScreenShareAction.h"

namespace marv::shell {
namespace {

TEST(KeyBoardMapTest, HoldsTheFortySevenKeysInOrder) {
    const KeyBoardMap map;
    ASSERT_EQ(map.mappings.size(), 47u);
    // First, last and the entries where the two codes' orders part ways.
    struct Row {
        std::size_t index;
        std::int64_t pc;
        std::int64_t mac;
    };
    // Row 0 pairs pc 65 with mac 0. By row 10 the mac code has moved ahead of the index (11), and
    // rows 45 and 46 end the table with 38→126 and 40→125.
    for (const auto& row : std::initializer_list<Row>{{0, 65, 0},
                                                      {10, 66, 11},
                                                      {21, 54, 22},
                                                      {22, 53, 23},
                                                      {25, 189, 27},
                                                      {39, 8, 51},
                                                      {40, 32, 49},
                                                      {41, 13, 36},
                                                      {45, 38, 126},
                                                      {46, 40, 125}}) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(map.mappings[row.index].pc, row.pc);
        EXPECT_EQ(map.mappings[row.index].mac, row.mac);
    }
    std::set<std::int64_t> pcs;
    std::set<std::int64_t> macs;
    for (const auto& entry : map.mappings) {
        pcs.insert(entry.pc);
        macs.insert(entry.mac);
    }
    // 47 distinct codes on each side: no pc or mac code repeats.
    EXPECT_EQ(pcs.size(), 47u);
    EXPECT_EQ(macs.size(), 47u);
}

TEST(KeyBoardMapTest, LooksUpTheFirstEntryOfAPcCode) {
    KeyBoardMap map;
    struct Case {
        std::int64_t pc;
        std::optional<std::int64_t> mac;
    };
    // pc 112, 0 and -1 have no entry, so the lookup gives nullopt.
    for (const auto& c : std::initializer_list<Case>{{65, 0},
                                                     {40, 125},
                                                     {53, 23},
                                                     {112, std::nullopt},
                                                     {0, std::nullopt},
                                                     {-1, std::nullopt}}) {
        SCOPED_TRACE(c.pc);
        EXPECT_EQ(map.macForPc(c.pc), c.mac);
    }
    // Appending a 48th entry still leaves the lookup of pc 65 at the original row's mac 0.
    map.addMapping("second A", 99, 65);
    EXPECT_EQ(map.mappings.size(), 48u);
    EXPECT_EQ(map.macForPc(65), 0);
}

TEST(ScreenShareActionTest, HasTheNineActionTexts) {
    const auto& action = ScreenShareAction::shared();
    // shared returns the same instance on every call.
    EXPECT_EQ(&action, &ScreenShareAction::shared());
    const std::set<std::string> texts = {
        action.MOVE_ACTION,      action.MOUSE_DOWN_LEFT, action.MOUSE_UP_LEFT,
        action.MOUSE_DOWN_RIGHT, action.MOUSE_UP_RIGHT,  action.KEY_DOWN,
        action.CONTROL_ACTION,   action.QUIT_APP,        action.STATS};
    // Nine distinct texts. CONTROL_ACTION's text is "give-control", which differs from the member
    // name.
    EXPECT_EQ(texts, (std::set<std::string>{"move-action", "mouse-down-left", "mouse-up-left",
                                            "mouse-down-right", "mouse-up-right", "key-down",
                                            "give-control", "quit-app", "stats"}));
    EXPECT_EQ(action.CONTROL_ACTION, "give-control");
    EXPECT_EQ(action.MOVE_ACTION, "move-action");
}

}  // namespace
}  // namespace marv::shell
