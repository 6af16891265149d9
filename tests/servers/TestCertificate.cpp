/*
 * Makes, with OpenSSL, a throw-away CA and a server certificate signed by it, and hands both out
 * as PEM text. generate() makes two P-256 keys, builds the CA as a self-signed certificate, then
 * builds the server certificate with the CA as issuer and signer, and writes both certificates and
 * the server key to PEM through memory BIOs. Every OpenSSL step goes through check(), so a failure
 * throws std::runtime_error and the owning pointers free whatever was already made. shared()
 * builds one instance on first use and returns that same instance to every caller.
 */
#include "servers/TestCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <stdexcept>

namespace marv::servers {

namespace {

// These deleters let unique_ptr free the OpenSSL objects on every path, including when check()
// throws partway through building a certificate.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Turns an OpenSSL failure into a std::runtime_error whose message names the step that failed.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

KeyPtr makeKey() {
    // P-256 keys are made in microseconds; RSA would cost a noticeable share of a test's time.
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

// The first -1 makes OpenSSL measure the string itself; the second -1 appends the entry after any
// entries already present.
void setName(X509_NAME* name, const char* commonName) {
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Loopback Test"), -1,
                                     -1, 0) == 1,
          "name");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                     0) == 1,
          "name");
}

// Issuer and subject are set in the context because the "hash" and "keyid:always" values compute
// key identifiers from them. X509_add_ext stores a copy, so the local extension is freed before
// the result is checked, and it is freed on failure too.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    check(added, "extension");
}

// A null issuer makes a self-signed CA signed with its own key; otherwise the result is a leaf
// certificate named and signed by the issuer.
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    // Version value 2 means X.509 v3, the version that may carry the extensions added below.
    check(X509_set_version(cert.get(), 2) == 1, "version");

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the 128-bit serial positive, so its DER encoding needs no leading
    // zero byte and stays within 16 octets.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    check(bn != nullptr, "serial");
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);

    // An hour of slack before now tolerates clock differences between test processes.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Valid until 24 hours from now; with the hour of slack before now, the window is 25 hours.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    setName(X509_get_subject_name(cert.get()), commonName);

    // Without an issuer, the certificate names itself as issuer, which makes it self-signed.
    X509* signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");

    // The CA gets CA:TRUE and keyCertSign so verifiers accept it as an issuer. The leaf gets
    // serverAuth and the subject alternative names, which are what hostname checks compare
    // against.
    if (!issuer) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name,
                     "DNS:localhost,DNS:proxied.test,IP:127.0.0.1,IP:::1");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
        // "keyid:always" copies the issuer's subject key identifier, so the issuer needs one; the
        // CA gets it through its own "hash" extension.
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // With no issuer key the certificate signs itself with its own key.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

// BIO_get_mem_data only points into the BIO's buffer, so the text is copied into a std::string
// before the caller frees the BIO.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificatePem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    return bioText(bio.get());
}

std::string keyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The null cipher and null passphrase arguments write the key without encryption.
    check(
        bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM");
    return bioText(bio.get());
}

}  // namespace

// The CA is built first because the server certificate takes its issuer name and authority key
// identifier from it.
std::shared_ptr<const TestCertificate> TestCertificate::generate() {
    KeyPtr caKey = makeKey();
    CertPtr ca = makeCertificate(caKey.get(), "Loopback Test CA", nullptr, nullptr);
    KeyPtr serverKey = makeKey();
    CertPtr server = makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get());

    // std::make_shared cannot reach the private constructor, so the object is made with new.
    std::shared_ptr<TestCertificate> result(new TestCertificate());
    result->caPem_ = certificatePem(ca.get());
    result->serverPem_ = certificatePem(server.get());
    result->serverKeyPem_ = keyPem(serverKey.get());
    return result;
}

std::shared_ptr<const TestCertificate> TestCertificate::shared() {
    static std::once_flag once;
    static std::shared_ptr<const TestCertificate> instance;
    // std::call_once makes concurrent first callers wait for the one generation. If generate()
    // throws, the flag stays unset and a later call tries again.
    std::call_once(once, [] { instance = generate(); });
    return instance;
}

}  // namespace marv::servers
