/*
 * Builds fake pubsub clients and conferences on request and keeps a shared handle to each, in
 * creation order, so a test can later reach and drive the fakes that the code under test made.
 * Each object is built before the mutex is taken. Only the list appends and the reads hold the
 * lock, and the readers return copies of the lists.
 */
#include "fakes/FakeClientFactory.h"

namespace marv::fakes {

std::shared_ptr<pubsub::Client> FakeClientFactory::createClient(const std::string& url) {
    // The fake is stored under its concrete type, so tests get the full fake, while the caller
    // gets only the base interface.
    auto client = std::make_shared<FakePubsubClient>(url);
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
    return client;
}

std::shared_ptr<pubsub::Conference> FakeClientFactory::createConference(
    std::shared_ptr<pubsub::Client> client) {
    auto conference = std::make_shared<FakeConference>(std::move(client));
    std::lock_guard lock(mutex_);
    conferences_.push_back(conference);
    return conference;
}

std::vector<std::shared_ptr<FakePubsubClient>> FakeClientFactory::clients() const {
    std::lock_guard lock(mutex_);
    return clients_;
}

std::vector<std::shared_ptr<FakeConference>> FakeClientFactory::conferences() const {
    std::lock_guard lock(mutex_);
    return conferences_;
}

std::shared_ptr<FakePubsubClient> FakeClientFactory::lastClient() const {
    std::lock_guard lock(mutex_);
    return clients_.empty() ? nullptr : clients_.back();
}

std::shared_ptr<FakeConference> FakeClientFactory::lastConference() const {
    std::lock_guard lock(mutex_);
    return conferences_.empty() ? nullptr : conferences_.back();
}

}  // namespace marv::fakes
