#include "shell/KeyBoardMap.h"

#include <utility>

namespace marv::shell {

KeyBoardMap::KeyBoardMap() {
    addMapping("A", 0, 65);
    addMapping("S", 1, 83);
    addMapping("D", 2, 68);
    addMapping("F", 3, 70);
    addMapping("H", 4, 72);
    addMapping("G", 5, 71);
    addMapping("Z", 6, 90);
    addMapping("X", 7, 88);
    addMapping("C", 8, 67);
    addMapping("V", 9, 86);
    addMapping("B", 11, 66);
    addMapping("Q", 12, 81);
    addMapping("W", 13, 87);
    addMapping("E", 14, 69);
    addMapping("R", 15, 82);
    addMapping("Y", 16, 89);
    addMapping("T", 17, 84);
    addMapping("1", 18, 49);
    addMapping("2", 19, 50);
    addMapping("3", 20, 51);
    addMapping("4", 21, 52);
    addMapping("6", 22, 54);
    addMapping("5", 23, 53);
    addMapping("9", 25, 57);
    addMapping("7", 26, 55);
    addMapping("Minus", 27, 189);
    addMapping("8", 28, 56);
    addMapping("0", 29, 48);
    addMapping("O", 31, 79);
    addMapping("U", 32, 85);
    addMapping("I", 34, 73);
    addMapping("P", 35, 80);
    addMapping("L", 37, 76);
    addMapping("J", 38, 74);
    addMapping("K", 40, 75);
    addMapping("Comma", 43, 188);
    addMapping("N", 45, 78);
    addMapping("M", 46, 77);
    addMapping("Period", 47, 190);
    addMapping("Backspace", 51, 8);
    addMapping("Space", 49, 32);
    addMapping("Enter", 36, 13);
    addMapping("Tab", 48, 9);
    addMapping("Left", 123, 37);
    addMapping("Right", 124, 39);
    addMapping("Up", 126, 38);
    addMapping("Down", 125, 40);
}

void KeyBoardMap::addMapping(std::string name, std::int64_t mac, std::int64_t pc) {
    mappings.push_back(MapEntry{std::move(name), pc, mac});
}

std::optional<std::int64_t> KeyBoardMap::macForPc(std::int64_t pc) const {
    for (const auto& entry : mappings) {
        if (entry.pc == pc) {
            return entry.mac;
        }
    }
    return std::nullopt;
}

}  // namespace marv::shell
