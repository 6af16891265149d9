#pragma once

#include <functional>
#include <memory>

#include "net/HttpRequest.h"
#include "net/HttpResponse.h"

namespace marv::net {

// The process-wide HTTP client (TLS verified against the system's trust store). send() returns at
// once; the completion runs exactly once, never on the main thread.
// Runs on: HTTP worker thread.
class HttpClient {
public:
    using Completion = std::function<void(const HttpResponse&)>;

    virtual ~HttpClient() = default;
    virtual void send(HttpRequest request, Completion completion) = 0;

    // The installed shared client. Throws std::logic_error when none is installed.
    static std::shared_ptr<HttpClient> shared();
    static void install(std::shared_ptr<HttpClient> client);
};

}  // namespace marv::net
