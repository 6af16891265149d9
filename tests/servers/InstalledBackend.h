#pragma once

#include <memory>

#include "backend/Environment.h"
#include "fakes/ObservedHttpClient.h"
#include "net/QtHttpClient.h"
#include "servers/LoopbackBackendServer.h"

namespace marv::servers {

// One loopback back end and one real HTTP client (trusting the back end's test CA, counting
// completions) installed for the whole test process. The base URLs are built once per process
// from the API host in force at their first use, so every test of the process shares this one.
struct InstalledBackend {
    LoopbackBackendServer server;
    std::shared_ptr<fakes::ObservedHttpClient> client;

    static InstalledBackend& get() {
        static InstalledBackend backend;
        return backend;
    }

private:
    InstalledBackend() {
        net::QtHttpClient::Options options;
        options.extraCaCertificatesPem = {server.https().certificate().caCertificatePem()};
        client = std::make_shared<fakes::ObservedHttpClient>(
            std::make_shared<net::QtHttpClient>(options));
        net::HttpClient::install(client);
        backend::Environment::setApiHost(server.hostPort());
    }
};

}  // namespace marv::servers
