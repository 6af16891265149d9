#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/FakeConference.h"
#include "fakes/FakePubsubClient.h"
#include "pubsub/ClientFactory.h"

namespace marv::fakes {

// Makes FakePubsubClient and FakeConference objects and keeps them for the test to drive.
class FakeClientFactory : public pubsub::ClientFactory {
public:
    std::shared_ptr<pubsub::Client> createClient(const std::string& url) override;
    std::shared_ptr<pubsub::Conference> createConference(
        std::shared_ptr<pubsub::Client> client) override;

    std::vector<std::shared_ptr<FakePubsubClient>> clients() const;
    std::vector<std::shared_ptr<FakeConference>> conferences() const;
    // The most recent of each; null when none was made.
    std::shared_ptr<FakePubsubClient> lastClient() const;
    std::shared_ptr<FakeConference> lastConference() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakePubsubClient>> clients_;
    std::vector<std::shared_ptr<FakeConference>> conferences_;
};

}  // namespace marv::fakes
