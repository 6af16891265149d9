#pragma once

#include <atomic>
#include <memory>

#include "sharing/IScreenShareService.h"

namespace marv::pubsub {
class ClientFactory;
}

namespace marv::sharing {

// Owner of the process-wide signalling mode and of the one conference-service instance. Never
// instantiated.
class ScreenShareService {
public:
    ScreenShareService() = delete;

    // The mode that selects the signalling (manual over the realtime service, or
    // publish/subscribe): 5 at start, written by the launch-link handling. It counts only until
    // shared() is first used.
    static std::atomic<int> mode;

    // The mode that selects the manual-signalling service; every other value selects the
    // publish/subscribe one.
    static constexpr int kManualMode = 15;

    // The one instance, created on first use from the mode in force then and never replaced.
    // Safe to call from any thread: of two first callers one creates it and the other waits.
    static std::shared_ptr<IScreenShareService> shared();

    // The class that a given mode selects, freshly created.
    static std::shared_ptr<IScreenShareService> create(int mode);

    // The maker of publish/subscribe clients that the publish/subscribe service is created with.
    // The program entry installs it before the first use of shared().
    static void installClientFactory(std::shared_ptr<pubsub::ClientFactory> factory);
    static std::shared_ptr<pubsub::ClientFactory> clientFactory();
};

}  // namespace marv::sharing
