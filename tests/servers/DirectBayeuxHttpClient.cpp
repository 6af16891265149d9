/*
 * Sends each request's body to an in-process BayeuxServer and turns the server's reply into an
 * HttpResponse. A body becomes an HTTP 200 response; a dropped answer becomes a response with only
 * errorText. Requests are recorded under a mutex for requests().
 */
#include "servers/DirectBayeuxHttpClient.h"

#include <utility>

namespace marv::servers {

DirectBayeuxHttpClient::DirectBayeuxHttpClient(std::shared_ptr<BayeuxServer> server)
    : server_(std::move(server)) {}

void DirectBayeuxHttpClient::send(net::HttpRequest request, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // Recorded before handling, so the log keeps send order even when a completion sends the
        // next request.
        requests_.push_back(request);
    }
    // The client's mutex is not held here; completion may run now or later, on another thread,
    // when a held poll is released.
    server_->handle(request.body,
                    [completion = std::move(completion)](std::optional<std::string> body) {
                        net::HttpResponse response;
                        if (body) {
                            response.outcome = net::HttpResponse::Outcome::Http;
                            response.status = 200;
                            response.body = std::move(*body);
                        } else {
                            response.errorText = "connection closed";
                        }
                        completion(response);
                    });
}

std::vector<net::HttpRequest> DirectBayeuxHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace marv::servers
