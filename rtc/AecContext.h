#pragma once

namespace marv::rtc {

// An echo-cancellation context shared by the local and remote media of one call. This stack does
// no echo cancellation; the type exists so that media objects are made with the same three values
// (disable audio, disable video, echo-cancellation context or none) wherever they are made.
class AecContext {
public:
    virtual ~AecContext() = default;
};

}  // namespace marv::rtc
