#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "net/HttpClient.h"

namespace marv::fakes {

// An HTTP client whose replies the test gives. Every request is recorded; it is answered at once
// by the responder when that returns a response, otherwise it waits until the test answers it.
// Completions run on the thread that answers (the sending thread for the responder).
class ScriptedHttpClient : public net::HttpClient {
public:
    // Returns the response for a request, or none to leave it waiting.
    using Responder = std::function<std::optional<net::HttpResponse>(const net::HttpRequest&)>;

    void send(net::HttpRequest request, Completion completion) override;

    void setResponder(Responder responder);

    // Every request sent so far, in order.
    std::vector<net::HttpRequest> requests() const;
    // Requests still waiting for an answer.
    std::size_t waiting() const;
    // The oldest waiting request, if any.
    std::optional<net::HttpRequest> nextWaiting() const;
    // Answers the oldest waiting request; false when none waits.
    bool answer(net::HttpResponse response);
    // Answers the oldest waiting request that matches; false when none does.
    bool answerWhere(const std::function<bool(const net::HttpRequest&)>& which,
                     net::HttpResponse response);
    // Waits (really) until a request is waiting; false at the deadline.
    bool waitForWaiting(std::chrono::milliseconds deadline) const;

    static net::HttpResponse ok(std::string body);
    static net::HttpResponse transportError();

private:
    struct Waiting {
        net::HttpRequest request;
        Completion completion;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    Responder responder_;
    std::vector<net::HttpRequest> requests_;
    std::deque<Waiting> waiting_;
};

}  // namespace marv::fakes
