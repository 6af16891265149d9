#include "fakes/ScriptedHttpClient.h"

#include <algorithm>

namespace marv::fakes {

void ScriptedHttpClient::send(net::HttpRequest request, Completion completion) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        responder = responder_;
    }
    if (responder) {
        if (auto response = responder(request)) {
            completion(*response);
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(Waiting{std::move(request), std::move(completion)});
    }
    arrived_.notify_all();
}

void ScriptedHttpClient::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<net::HttpRequest> ScriptedHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedHttpClient::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::optional<net::HttpRequest> ScriptedHttpClient::nextWaiting() const {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        return std::nullopt;
    }
    return waiting_.front().request;
}

bool ScriptedHttpClient::answer(net::HttpResponse response) {
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            return false;
        }
        completion = std::move(waiting_.front().completion);
        waiting_.pop_front();
    }
    completion(response);
    return true;
}

bool ScriptedHttpClient::answerWhere(const std::function<bool(const net::HttpRequest&)>& which,
                                     net::HttpResponse response) {
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(waiting_.begin(), waiting_.end(),
                               [&](const Waiting& w) { return which(w.request); });
        if (it == waiting_.end()) {
            return false;
        }
        completion = std::move(it->completion);
        waiting_.erase(it);
    }
    completion(response);
    return true;
}

bool ScriptedHttpClient::waitForWaiting(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, deadline, [this] { return !waiting_.empty(); });
}

net::HttpResponse ScriptedHttpClient::ok(std::string body) {
    net::HttpResponse response;
    response.outcome = net::HttpResponse::Outcome::Http;
    response.status = 200;
    response.body = std::move(body);
    return response;
}

net::HttpResponse ScriptedHttpClient::transportError() {
    net::HttpResponse response;
    response.outcome = net::HttpResponse::Outcome::TransportError;
    response.errorText = "connection refused";
    return response;
}

}  // namespace marv::fakes
