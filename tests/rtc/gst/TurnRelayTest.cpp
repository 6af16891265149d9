#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rtc/DataChannel.h"
#include "rtc/DataStream.h"
#include "rtc/IceServer.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "rtc/gst/PeerLink.h"
#include "support/HelperProcess.h"
#include "support/TestTime.h"

namespace marv::rtc::gst {
namespace {

using namespace std::chrono_literals;
using testing::PeerLink;
using testing::waitUntil;

// coturn on an ephemeral loopback port with a configuration of its own, stopped with the test.
class LoopbackTurnServer {
public:
    static constexpr const char* kRealm = "marv.test";

    // How the server checks credentials: one long-term user (its name and password), or
    // time-limited user names whose password is the base64 HMAC-SHA1 of the name under a shared
    // secret (the form TURN services hand out).
    struct Auth {
        std::string user;
        std::string password;
        std::string sharedSecret;  // non-empty: time-limited names
    };

    // Starts the server; false (with the reason in `error`) when it does not answer.
    bool start(const Auth& auth, std::string& error) {
        char dirTemplate[] = "/tmp/marv-turn-XXXXXX";
        if (!::mkdtemp(dirTemplate)) {
            error = "no temporary folder";
            return false;
        }
        dir_ = dirTemplate;
        // A port taken by another process between the probe and coturn's bind: try another.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = freeLoopbackPort();
            writeConfig(auth);
            if (!spawn(error)) {
                return false;
            }
            if (answers()) {
                return true;
            }
            stop();
        }
        error = "coturn did not answer; its log: " + log();
        return false;
    }

    void stop() { process_.stop(); }

    ~LoopbackTurnServer() {
        stop();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    int port() const { return port_; }

    std::string log() const {
        std::ifstream in(dir_ + "/turn.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static int freeLoopbackPort() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    void writeConfig(const Auth& auth) {
        std::ofstream out(dir_ + "/turn.conf");
        out << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\n"
            << "listening-port=" << port_ << "\nalt-listening-port=0\n"
            << "realm=" << kRealm << "\nfingerprint\n";
        if (auth.sharedSecret.empty()) {
            // The user name ends at the first ':'; the password may hold more of them.
            out << "lt-cred-mech\nuser=" << auth.user << ":" << auth.password << "\n";
        } else {
            out << "use-auth-secret\nstatic-auth-secret=" << auth.sharedSecret << "\n";
        }
        // Both peers and the relays are on 127.0.0.1.
        out << "allow-loopback-peers\nno-cli\nno-tls\nno-dtls\nno-multicast-peers\n"
            << "userdb=" << dir_ << "/turndb\npidfile=" << dir_ << "/turn.pid\n"
            << "log-file=stdout\nsimple-log\n";
    }

    bool spawn(std::string& error) {
        if (!process_.start({"turnserver", "-c", dir_ + "/turn.conf"}, dir_ + "/turn.log")) {
            error = "turnserver could not be started";
            return false;
        }
        return true;
    }

    // A STUN binding request answered on the port: the server is up.
    bool answers() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        const std::array<unsigned char, 20> request{
            0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        const auto deadline = std::chrono::steady_clock::now() + support::scaled(10s);
        bool up = false;
        while (!up && std::chrono::steady_clock::now() < deadline) {
            if (process_.exited()) {
                break;  // the port was taken, or the configuration refused
            }
            ::sendto(fd, request.data(), request.size(), 0,
                     reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 200) == 1) {
                std::array<unsigned char, 512> reply{};
                const auto got = ::recv(fd, reply.data(), reply.size(), 0);
                up = got >= 20 && reply[0] == 0x01 && reply[1] == 0x01;
            }
        }
        ::close(fd);
        return up;
    }

    std::string dir_;
    int port_ = 0;
    support::HelperProcess process_;
};

class TurnRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        GstPeerConnection::Options options;
        options.loopbackOnly = true;
        options.relayOnly = true;
        PeerConnectionFactory::install(std::make_shared<GstPeerConnectionFactory>(options));
    }
    void TearDown() override { PeerConnectionFactory::install(nullptr); }

    // coturn must be there in CI (scripts/install-deps.sh installs it); elsewhere its absence
    // only skips.
    static bool turnServerInstalled() { return support::HelperProcess::installed("turnserver"); }
};

// The password of a time-limited TURN user name: base64 of HMAC-SHA1(secret, name).
std::string timeLimitedPassword(const std::string& secret, const std::string& user) {
    GHmac* hmac =
        g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(secret.data()), secret.size());
    g_hmac_update(hmac, reinterpret_cast<const guchar*>(user.data()),
                  static_cast<gssize>(user.size()));
    std::array<guint8, 20> digest{};
    gsize length = digest.size();
    g_hmac_get_digest(hmac, digest.data(), &length);
    g_hmac_unref(hmac);
    gchar* encoded = g_base64_encode(digest.data(), length);
    std::string password = encoded;
    g_free(encoded);
    return password;
}

// Two connections that may use relayed candidates only reach Connected through the loopback
// TURN server: the credentials, special characters and all, went through to it.
TEST_F(TurnRelayTest, RelayOnlyConnectionWithSpecialCredentials) {
    if (!turnServerInstalled()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") {
            FAIL() << "turnserver (Debian package coturn) is missing";
        }
        GTEST_SKIP() << "turnserver (Debian package coturn) is not installed";
    }
    const std::string secret = "marv-shared-secret";
    // Expires in an hour: the server refuses names whose time has passed, and ones too far ahead.
    const std::string limited =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch() + 1h)
                           .count()) +
        ":u@x/%41";
    // coturn takes no spaces in a user name; the URL table above covers them.
    const struct {
        const char* name;
        LoopbackTurnServer::Auth auth;
    } cases[] = {
        {"long-term user", {"u@x/%41", "p@ss:w/rd %41", ""}},
        {"time-limited user name", {limited, timeLimitedPassword(secret, limited), secret}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackTurnServer turn;
        std::string error;
        ASSERT_TRUE(turn.start(c.auth, error)) << error;

        const IceServer server("turn:127.0.0.1:" + std::to_string(turn.port()) + "?transport=udp",
                               c.auth.user, c.auth.password);
        auto channelA = std::make_shared<DataChannel>("screen-share-data");
        auto channelB = std::make_shared<DataChannel>("screen-share-data");
        auto a = PeerConnection::create({std::make_shared<DataStream>(channelA)});
        auto b = PeerConnection::create({std::make_shared<DataStream>(channelB)});
        a->setIceServers({server});
        b->setIceServers({server});
        PeerLink link(a, b);
        link.trickle();
        ASSERT_TRUE(link.negotiate());
        EXPECT_TRUE(waitUntil(
            [&] {
                return a->state() == ConnectionState::Connected &&
                       b->state() == ConnectionState::Connected;
            },
            20s))
            << "coturn's log:\n"
            << turn.log();
        a->close();
        b->close();
    }
}

}  // namespace
}  // namespace marv::rtc::gst
