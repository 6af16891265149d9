#pragma once

#include <functional>

namespace marv::pubsub {

// Runs the owner's actions on the client's worker. An action never throws into the client: what
// it throws is logged. While one runs, what it binds or subscribes belongs to the action's owner
// and is not renewed by the client after a re-handshake.
// Runs on: a pubsub worker thread.
class BayeuxActions {
public:
    static void run(const std::function<void()>& action);
    // True while an action runs on this thread.
    static bool inside();
};

}  // namespace marv::pubsub
