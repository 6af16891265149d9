/*
 * Holds the process-wide API host, TURN host and TURN credentials as atomic shared pointers to
 * immutable values, so a setter swaps in a whole new value and a reader copies a consistent one.
 * The three base URLs are each built once, on first read, from the API host in force then. Later
 * host changes reach makeUrl but not those base URLs, and isApiHostOfBuiltUrls and
 * isBuiltFromInvalidHost let callers detect the difference. Host validation checks names label by
 * label, bracketed IPv6 literals loosely and ports numerically. The capture size is two atomics
 * that capResolution only lowers.
 */
#include "backend/Environment.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include "backend/BackendTexts.h"

namespace marv::backend {

namespace {

using Credentials = std::pair<std::string, std::string>;

// The host is written on the main thread and read on the web-call result thread.
std::atomic<std::shared_ptr<const std::string>>& apiHostSlot() {
    // Never destroyed: threads of the media stack and the network may still use it while
    // the process exits.
    static auto* host = new std::atomic<std::shared_ptr<const std::string>>{
        std::make_shared<const std::string>(Environment::kDefaultApiHost)};
    return *host;
}

std::atomic<std::shared_ptr<const std::string>>& turnHostSlot() {
    // Never destroyed, as the API host.
    static auto* host = new std::atomic<std::shared_ptr<const std::string>>{
        std::make_shared<const std::string>(Environment::kDefaultTurnHost)};
    return *host;
}

// Username and password sit behind one pointer as a pair; it starts as two empty strings.
std::atomic<std::shared_ptr<const Credentials>>& credentialsSlot() {
    // Never destroyed: threads of the media stack and the network may still use it while
    // the process exits.
    static auto* credentials =
        new std::atomic<std::shared_ptr<const Credentials>>{std::make_shared<const Credentials>()};
    return *credentials;
}

// A base URL computed by its first reader; a concurrent first reader waits for that value.
struct OnceUrl {
    std::once_flag once;
    std::string value;
    // The API host the value was built from, kept so the later checks can compare or validate it.
    std::string host;
    // Stored last inside the build, so a reader that sees true also sees host and value already
    // written.
    std::atomic<bool> built{false};

    const std::string& get(std::string_view path) {
        std::call_once(once, [&] {
            host = Environment::apiHost();
            value = "https://" + host + std::string(path);
            built = true;
        });
        return value;
    }

    // An unbuilt URL imposes nothing, since it will take whatever host is current at its first
    // read.
    bool isUnbuiltOrFrom(std::string_view apiHost) const { return !built || host == apiHost; }

    // True when `url` starts with this base URL and the host it was built from is not valid.
    bool taints(std::string_view url) const {
        if (!built || url.substr(0, value.size()) != value) {
            return false;
        }
        const std::string_view rest = url.substr(value.size());
        const bool boundary = rest.empty() || rest.front() == '/' || rest.front() == '?';
        return boundary && !Environment::isValidHost(host);
    }
};

OnceUrl& identityUrl() {
    static OnceUrl url;
    return url;
}

OnceUrl& resourceUrl() {
    static OnceUrl url;
    return url;
}

OnceUrl& tessalineUrl() {
    static OnceUrl url;
    return url;
}

std::atomic<float> captureWidthValue{Environment::kDefaultCaptureWidth};
std::atomic<float> captureHeightValue{Environment::kDefaultCaptureHeight};

bool isHostNameLabel(std::string_view label) {
    // A label has 1 to 63 characters and no leading or trailing hyphen; underscores are accepted
    // too.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    for (char c : label) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

bool isHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    // One trailing dot marks a fully qualified name and is dropped, so "a.b." passes while "a..b"
    // fails on its empty label.
    if (host.back() == '.') {
        host.remove_suffix(1);
    }
    while (true) {
        const auto dot = host.find('.');
        if (!isHostNameLabel(host.substr(0, dot))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        host.remove_prefix(dot + 1);
    }
}

bool isIpv6Literal(std::string_view inner) {
    // Hex groups, colons and an optional embedded IPv4 tail; the exact grammar is left to the
    // HTTP client, which refuses what slips through.
    if (inner.size() < 2 || inner.find(':') == std::string_view::npos) {
        return false;
    }
    for (char c : inner) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
            return false;
        }
    }
    return true;
}

bool isPort(std::string_view port) {
    // At most five digits, and from_chars must consume all of them, so "8x" or "+80" fails, as
    // does 0 or 70000 by range.
    if (port.empty() || port.size() > 5) {
        return false;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

}  // namespace

std::string Environment::apiHost() {
    return *apiHostSlot().load();
}

void Environment::setApiHost(std::string host) {
    apiHostSlot().store(std::make_shared<const std::string>(std::move(host)));
}

std::string Environment::turnHost() {
    return *turnHostSlot().load();
}

void Environment::setTurnHost(std::string host) {
    turnHostSlot().store(std::make_shared<const std::string>(std::move(host)));
}

std::string Environment::turnUsername() {
    return credentialsSlot().load()->first;
}

std::string Environment::turnPassword() {
    return credentialsSlot().load()->second;
}

std::pair<std::string, std::string> Environment::turnCredentials() {
    return *credentialsSlot().load();
}

void Environment::setTurnCredentials(std::string username, std::string password) {
    credentialsSlot().store(
        std::make_shared<const Credentials>(std::move(username), std::move(password)));
}

std::string Environment::makeUrl(std::string_view path) {
    std::string url = "https://";
    url += apiHost();
    url += path;
    return url;
}

std::string Environment::identityApiUrl() {
    return identityUrl().get(texts::kIdentityPath);
}

std::string Environment::resourceApiUrl() {
    return resourceUrl().get(texts::kResourcePath);
}

std::string Environment::tessalineServerUrl() {
    return tessalineUrl().get(texts::kTessalinePath);
}

bool Environment::isApiHostOfBuiltUrls(std::string_view host) {
    return identityUrl().isUnbuiltOrFrom(host) && resourceUrl().isUnbuiltOrFrom(host) &&
           tessalineUrl().isUnbuiltOrFrom(host);
}

bool Environment::isBuiltFromInvalidHost(std::string_view url) {
    return identityUrl().taints(url) || resourceUrl().taints(url) || tessalineUrl().taints(url);
}

float Environment::captureWidth() {
    return captureWidthValue.load();
}

float Environment::captureHeight() {
    return captureHeightValue.load();
}

void Environment::capResolution(std::int64_t bitRateScore) {
    struct Row {
        std::int64_t score;
        float width;
        float height;
    };
    // The width alone is compared, strictly; each row can only lower the size.
    static constexpr Row rows[] = {{3, 640, 360}, {2, 1200, 675}, {1, 1600, 900}};
    // Example: at 1600 x 900, score 2 gives 1200 x 675; a later score 1 leaves that size, since
    // 1200 is not wider than 1600; a later score 3 gives 640 x 360.
    for (const Row& row : rows) {
        if (row.score == bitRateScore && captureWidthValue.load() > row.width) {
            captureWidthValue.store(row.width);
            captureHeightValue.store(row.height);
        }
    }
}

bool Environment::isValidHost(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    // For bracketed IPv6, the text between the brackets is checked, and after it only nothing or
    // ':' and a port may follow, so "[::1]:8443" passes and "[::1]x" fails.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos || !isIpv6Literal(host.substr(1, close - 1))) {
            return false;
        }
        const std::string_view rest = host.substr(close + 1);
        if (rest.empty()) {
            return true;
        }
        return rest.front() == ':' && isPort(rest.substr(1));
    }
    // Otherwise the first colon splits off the port, so an unbracketed "::1" fails because ":1" is
    // not a number.
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (!isPort(port)) {
            return false;
        }
    }
    // IPv4 literals pass here as host names, since their labels are digits.
    return isHostName(name);
}

}  // namespace marv::backend
