#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace marv::backend {

// Process-wide endpoint and credential settings and the capture size. Never instantiated. Every
// accessor is safe from any thread.
class Environment {
public:
    Environment() = delete;

    // The compiled-in defaults.
    static constexpr std::string_view kDefaultApiHost = "api.marvollipeska.app";
    static constexpr std::string_view kDefaultTurnHost = "turn.marvollipeska.app";
    static constexpr float kDefaultCaptureWidth = 1600;
    static constexpr float kDefaultCaptureHeight = 900;

    // The back-end host (a host name or IP literal, optionally with ":port"); replaced by the
    // launch link's sixth item.
    static std::string apiHost();
    static void setApiHost(std::string host);

    // The compiled-in TURN host, unless a local run set another (the program entry, from its
    // environment) before the first ICE server list was built.
    static std::string turnHost();
    static void setTurnHost(std::string host);

    // The TURN credentials from the last successful ICE-credentials reply; empty until then.
    // Stored and read as one pair, so a reader never mixes an old name with a new password.
    static std::string turnUsername();
    static std::string turnPassword();
    static std::pair<std::string, std::string> turnCredentials();
    static void setTurnCredentials(std::string username, std::string password);

    // "https://" + the API host in force now + path, with no separator added and nothing
    // escaped.
    static std::string makeUrl(std::string_view path);

    // The base URLs: each is built by its first reader from the API host in force at that moment
    // and never rebuilt.
    static std::string identityApiUrl();
    static std::string resourceApiUrl();
    static std::string tessalineServerUrl();
    // True when no base URL is built yet, or every built one was built from `host`. A later API
    // host must not take effect: the base URLs keep the first host, so the calls would carry the
    // new host's token to the old one.
    static bool isApiHostOfBuiltUrls(std::string_view host);

    // The size every captured frame is drawn at, in pixels: 1600 x 900 at start, only lowered.
    static float captureWidth();
    static float captureHeight();
    // Lowers the capture size for a remote bit-rate score: 3 → 640 x 360 (when wider than 640),
    // 2 → 1200 x 675 (when wider than 1200), 1 → 1600 x 900 (when wider than 1600); any other
    // score changes nothing.
    static void capResolution(std::int64_t bitRateScore);

    // True when `host` is a host name, an IPv4 literal or a bracketed IPv6 literal, optionally
    // followed by ":" and a port of 1 to 65535. URLs built from any other host are not sent.
    static bool isValidHost(std::string_view host);
    // True when `url` begins with one of the base URLs and that base URL was built from a host
    // that isValidHost() refuses: such a host may carry a path or query of its own
    // ("evil.example/x?y="), which the URL text alone no longer shows.
    static bool isBuiltFromInvalidHost(std::string_view url);
};

}  // namespace marv::backend
