#pragma once

#include <cstdint>

#include <string>

namespace marv::sharing {

// One remote-control instruction from a remote viewer, read from the JSON text that arrives on
// the data channel "screen-share-data". Positions are fractions (0 to 1) of the shared area's
// width and height; orginX/orginY name the sender's origin convention (the local one is 0 and 1).
// A plain value: made per received text, handed on by copy, used by one thread at a time.
class ScreenShareMessage {
public:
    std::string action;
    float posX = 0;
    float posY = 0;
    std::int64_t key = 0;
    std::int64_t orginX = 0;
    std::int64_t orginY = 1;
    bool hasControl = false;
    std::int64_t bitRateScore = 0;
    bool isPresenter = false;

    // Never fails: text without the seven keys "action", "posX", "posY", "key", "orginX",
    // "orginY" and "hasControl" gives a message at its defaults. A null "posX" or "posY" keeps
    // only the action. A value of the wrong JSON type leaves its own field at the default.
    static ScreenShareMessage fromJson(const std::string& text);

    // {"action":...,"posX":...,"posY":...,"orginX":...,"orginY":...,"key":...,"hasControl":...}
    // for the debug echo: the action unescaped, each position in its shortest form that reads
    // back as the same float, always with a fractional part.
    std::string toJson() const;

    bool operator==(const ScreenShareMessage&) const = default;
};

}  // namespace marv::sharing
