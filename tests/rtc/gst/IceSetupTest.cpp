#include "rtc/gst/IceSetup.h"

#include <gtest/gtest.h>

#include <string>

#include "rtc/IceServer.h"

namespace marv::rtc::gst {
namespace {

// Credentials as TURN services hand them out: time-limited user names carry ':', passwords are
// base64 ('/', '+', '='), and nothing stops a service from using '@', '%' or spaces.
TEST(IceSetupTest, TurnUrlCarriesCredentialsEscaped) {
    const struct {
        const char* name;
        IceServer server;
        std::string url;
    } cases[] = {
        {"plain", IceServer("turn:turn.example:443", "user", "pass"),
         "turn://user:pass@turn.example:443"},
        {"transport kept", IceServer("turn:turn.example:443?transport=tcp", "user", "pass"),
         "turn://user:pass@turn.example:443?transport=tcp"},
        {"turns", IceServer("turns:turn.example:443", "user", "pass"),
         "turns://user:pass@turn.example:443"},
        {"colon in user name", IceServer("turn:h:3478", "1700000000:alice", "pw"),
         "turn://1700000000%3Aalice:pw@h:3478"},
        {"colon in password", IceServer("turn:h:3478", "u", "a:b"), "turn://u:a%3Ab@h:3478"},
        {"at signs", IceServer("turn:h:3478", "u@x", "p@ss"), "turn://u%40x:p%40ss@h:3478"},
        {"slashes", IceServer("turn:h:3478", "u/x", "ab/c+d=="),
         "turn://u%2Fx:ab%2Fc%2Bd%3D%3D@h:3478"},
        {"percent signs", IceServer("turn:h:3478", "u%41", "100%"), "turn://u%2541:100%25@h:3478"},
        {"spaces", IceServer("turn:h:3478", "u x", "p w"), "turn://u%20x:p%20w@h:3478"},
        {"empty credentials", IceServer("turn:h:3478", "", ""), "turn://:@h:3478"},
        {"stun keeps no credentials", IceServer("stun:h:3478", "u", "p"), "stun://h:3478"},
        {"unknown scheme", IceServer("http:h:80", "u", "p"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toWebrtcbinUrl(c.server), c.url);
    }
}

}  // namespace
}  // namespace marv::rtc::gst
