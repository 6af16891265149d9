#pragma once

#include <cstddef>

namespace marv::fuzz {

// What the manual-signalling service shows after the last input given to the target's entry.
struct ManualSignallingOutcome {
    // Peer connections made while the input was handled (the announced peer's offering
    // connection included).
    std::size_t connectionsMade = 0;
    std::size_t connectionsOpen = 0;
    // Whether a well-formed remote-control message sent after the input still reaches the
    // service's onMessageReceived.
    bool remoteControlArrives = false;
};

// Probes the service as the last input left it. The target's entry runs the same checks and
// traps when one fails, so a fuzzing run stops on a behaviour fault as on a crash.
ManualSignallingOutcome probeManualSignalling();

}  // namespace marv::fuzz
