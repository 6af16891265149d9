#include "net/HttpClient.h"

#include <atomic>
#include <stdexcept>

namespace marv::net {

namespace {
std::atomic<std::shared_ptr<HttpClient>>& slot() {
    static std::atomic<std::shared_ptr<HttpClient>> client;
    return client;
}
}  // namespace

std::shared_ptr<HttpClient> HttpClient::shared() {
    auto client = slot().load();
    if (!client) {
        throw std::logic_error("no HTTP client installed");
    }
    return client;
}

void HttpClient::install(std::shared_ptr<HttpClient> client) {
    slot().store(std::move(client));
}

}  // namespace marv::net
