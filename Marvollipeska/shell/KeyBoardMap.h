#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marv::shell {

// Key codes of PC senders (Windows virtual-key codes) and the macOS virtual key codes of the
// same keys. A sender whose origin convention differs from ours sends PC codes.
class KeyBoardMap {
public:
    struct MapEntry {
        // A label of the key; nothing reads it.
        std::string name;
        std::int64_t pc = 0;
        std::int64_t mac = 0;
    };

    // The filled table: letters, digits, minus, comma, full stop, backspace, space, enter, tab
    // and the four arrows, 47 entries.
    KeyBoardMap();

    // Appends one entry.
    void addMapping(std::string name, std::int64_t mac, std::int64_t pc);

    // The mac code of the first entry whose pc code is the given one; none when no entry holds it.
    std::optional<std::int64_t> macForPc(std::int64_t pc) const;

    std::vector<MapEntry> mappings;
};

}  // namespace marv::shell
