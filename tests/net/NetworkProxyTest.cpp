#include "net/NetworkProxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace marv::net {
namespace {

struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::string url;
    // Empty: reached directly.
    std::string proxy;
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    std::string user = {};
    std::string password = {};
};

std::string describe(const QNetworkProxy& proxy) {
    if (proxy.type() == QNetworkProxy::NoProxy)
        return {};
    return proxy.hostName().toStdString() + ":" + std::to_string(proxy.port());
}

TEST(NetworkProxyTest, ChoosesAsLinuxProgramsDo) {
    const std::map<std::string, std::string> both = {{"https_proxy", "http://secure:3128"},
                                                     {"http_proxy", "plain:8080"}};
    const std::vector<Case> cases = {
        {"nothing set", {}, "https://api.example.com/x", ""},
        {"https", both, "https://api.example.com/x", "secure:3128"},
        {"wss takes the https setting", both, "wss://rt.example.com/", "secure:3128"},
        {"http", both, "http://api.example.com/x", "plain:8080"},
        {"ws takes the http setting", both, "ws://rt.example.com/", "plain:8080"},
        {"upper-case HTTPS_PROXY", {{"HTTPS_PROXY", "up:1"}}, "https://a.example.com/", "up:1"},
        {"upper-case HTTP_PROXY is not trusted",
         {{"HTTP_PROXY", "cgi:1"}},
         "http://a.example.com/",
         ""},
        {"all_proxy when the scheme has none",
         {{"all_proxy", "all:2"}},
         "https://a.example.com/",
         "all:2"},
        {"no port means 1080",
         {{"https_proxy", "http://bare"}},
         "https://a.example.com/",
         "bare:1080"},
        {"credentials",
         {{"https_proxy", "http://us%40er:p%3Ass@auth:8000"}},
         "https://a.example.com/",
         "auth:8000",
         QNetworkProxy::HttpProxy,
         "us@er",
         "p:ss"},
        {"socks5",
         {{"https_proxy", "socks5h://sock:1081"}},
         "https://a.example.com/",
         "sock:1081",
         QNetworkProxy::Socks5Proxy},
        {"unsupported scheme is not used",
         {{"https_proxy", "https://tls:443"}},
         "https://a.example.com/",
         ""},
        {"garbage is not used", {{"https_proxy", "http://"}}, "https://a.example.com/", ""},
        {"no_proxy domain",
         {{"https_proxy", "p:1"}, {"no_proxy", "example.com"}},
         "https://api.example.com/",
         ""},
        {"no_proxy domain itself",
         {{"https_proxy", "p:1"}, {"no_proxy", " other.org, .example.com"}},
         "https://example.com/",
         ""},
        {"no_proxy is no plain suffix",
         {{"https_proxy", "p:1"}, {"no_proxy", "ample.com"}},
         "https://example.com/",
         "p:1"},
        {"NO_PROXY",
         {{"https_proxy", "p:1"}, {"NO_PROXY", "example.com"}},
         "https://example.com/",
         ""},
        {"no_proxy star", {{"https_proxy", "p:1"}, {"no_proxy", "*"}}, "https://example.com/", ""},
        {"no_proxy address",
         {{"https_proxy", "p:1"}, {"no_proxy", "10.1.2.3"}},
         "https://10.1.2.3/",
         ""},
        {"no_proxy range",
         {{"https_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}},
         "https://10.9.9.9/",
         ""},
        {"address outside the range",
         {{"https_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}},
         "https://11.0.0.1/",
         "p:1"},
        {"loopback address is direct", {{"https_proxy", "p:1"}}, "https://127.0.0.1:4443/", ""},
        {"other loopback address", {{"https_proxy", "p:1"}}, "https://127.3.4.5/", ""},
        {"IPv6 loopback", {{"https_proxy", "p:1"}}, "https://[::1]:4443/", ""},
        {"localhost", {{"https_proxy", "p:1"}}, "https://localhost:4443/", ""},
        {"LOCALHOST", {{"https_proxy", "p:1"}}, "https://LOCALHOST:4443/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto lookup = [&c](const char* name) {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? std::string() : found->second;
        };
        const QNetworkProxy proxy =
            NetworkProxy::forUrl(QUrl(QString::fromStdString(c.url)), lookup);
        EXPECT_EQ(describe(proxy), c.proxy);
        if (!c.proxy.empty()) {
            EXPECT_EQ(proxy.type(), c.type);
            EXPECT_EQ(proxy.user().toStdString(), c.user);
            EXPECT_EQ(proxy.password().toStdString(), c.password);
        }
    }
}

}  // namespace
}  // namespace marv::net
