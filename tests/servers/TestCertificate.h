#pragma once

#include <memory>
#include <string>

namespace marv::servers {

// A throw-away certificate authority and a server certificate it signed for "localhost",
// 127.0.0.1, ::1 and "proxied.test" (a name that only LoopbackConnectProxy resolves), made at test
// time (P-256 keys, valid for one day). Clients under test trust caCertificatePem() through their
// explicit extra-CA option; nothing is written to the system trust store.
class TestCertificate {
public:
    // Throws std::runtime_error when the key or certificate cannot be made.
    static std::shared_ptr<const TestCertificate> generate();

    // A process-wide instance made on first use, for tests that need no fresh one.
    static std::shared_ptr<const TestCertificate> shared();

    const std::string& caCertificatePem() const { return caPem_; }
    const std::string& serverCertificatePem() const { return serverPem_; }
    const std::string& serverKeyPem() const { return serverKeyPem_; }

private:
    TestCertificate() = default;

    std::string caPem_;
    std::string serverPem_;
    std::string serverKeyPem_;
};

}  // namespace marv::servers
