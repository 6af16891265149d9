#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pubsub/BayeuxMessage.h"

namespace marv::net {
class HttpClient;
struct HttpResponse;
}  // namespace marv::net

namespace marv::pubsub {

// The client's request queue: numbers the messages, stamps them with the client and session
// identifiers, holds what is asked for before the handshake has succeeded or inside a batch, and
// sends requests as POSTs, matching each reply message to its request. Reply messages that answer
// no request are deliveries.
//
// Worker-only: every call, and every reply and failure action, runs on the client's worker.
// Runs on: a pubsub worker thread.
class BayeuxRequestQueue {
public:
    // One request message waiting for its reply message.
    struct Request {
        nlohmann::json message;
        BayeuxMessage::RawMembers raw;
        std::function<void(const nlohmann::json& reply)> onReply;
        std::function<void(std::exception_ptr)> onFailure;
    };
    // Runs a task on the client's worker after a delay; the task is dropped once the client is
    // gone. Safe to call from any thread, also after the client is gone.
    using WorkerPost = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    // Receives a reply message that answers no request.
    using Deliver = std::function<void(const nlohmann::json& message)>;

    BayeuxRequestQueue(std::string requestUrl, std::shared_ptr<net::HttpClient> http,
                       WorkerPost post, std::chrono::milliseconds requestTimeout);

    void setDeliver(Deliver deliver) { deliver_ = std::move(deliver); }

    // A handshake succeeded: messages carry these identifiers and go out at once outside a batch.
    void open(std::string clientId, std::string sessionId);
    // Handshaking again: requests are held until open().
    void hold();
    // Disconnected or refused for good: requests fail at once. Returns the held ones, for their
    // owners to learn of the failure.
    std::vector<Request> close();

    void enqueue(Request request);
    // Requests issued between these go out together. Batches nest; the end of the last one sends
    // what was held when the queue is open.
    void startBatch();
    void endBatch();

    // Gives a message the next id and, after the handshake, the client and session identifiers.
    void stamp(nlohmann::json& message, bool afterHandshake);
    // Sends the requests now, in one POST.
    void send(std::vector<Request> requests);
    // Posts one message alone and hands the response over on the worker (the long-poll).
    void sendAlone(const nlohmann::json& message, std::chrono::milliseconds timeout,
                   std::function<void(const net::HttpResponse&)> onResponse);

    const std::string& url() const { return requestUrl_; }

private:
    enum class Mode { Holding, Open, Closed };

    void flush();
    void post(std::string body, std::chrono::milliseconds timeout,
              std::function<void(const net::HttpResponse&)> onResponse);
    void onReply(std::vector<Request> requests, const net::HttpResponse& response);

    const std::string requestUrl_;
    const std::shared_ptr<net::HttpClient> http_;
    const WorkerPost workerPost_;
    const std::chrono::milliseconds requestTimeout_;
    Deliver deliver_;

    Mode mode_ = Mode::Holding;
    int batchDepth_ = 0;
    std::uint64_t nextId_ = 1;
    std::string clientId_;
    std::string sessionId_;
    std::vector<Request> held_;
};

}  // namespace marv::pubsub
