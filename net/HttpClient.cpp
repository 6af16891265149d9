#include "net/HttpClient.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include "net/NetTexts.h"

namespace marv::net {

namespace {
std::atomic<std::shared_ptr<HttpClient>>& slot() {
    // Never destroyed: threads of the media stack and the network may still use it while
    // the process exits.
    static auto* client = new std::atomic<std::shared_ptr<HttpClient>>{};
    return *client;
}
}  // namespace

std::shared_ptr<HttpClient> HttpClient::shared() {
    auto client = slot().load();
    if (!client) {
        throw std::logic_error(std::string(texts::kNoClientInstalled));
    }
    return client;
}

void HttpClient::install(std::shared_ptr<HttpClient> client) {
    slot().store(std::move(client));
}

}  // namespace marv::net
