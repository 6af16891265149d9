/*
 * Chooses how a connection to a URL reaches its host, from environment variables read through a
 * lookup function. The lookup can be replaced, and the default reads the process environment.
 * Hosts that are empty, loopback or listed in no_proxy go direct. Otherwise the scheme's own
 * variable is used, then all_proxy, and the chosen text is parsed into a QNetworkProxy.
 */
#include "net/NetworkProxy.h"

#include <QHostAddress>
#include <QStringList>

#include <cstdlib>
#include <initializer_list>

namespace marv::net {

namespace {

// Used for every proxy scheme when the proxy text gives no port, HTTP included.
constexpr quint16 kDefaultProxyPort = 1080;

std::string firstSet(const NetworkProxy::Lookup& environment,
                     std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // Names are tried in the order given. A variable set to an empty value counts as unset.
        std::string value = environment(name);
        if (!value.empty()) {
            return value;
        }
    }
    return {};
}

bool isLoopback(const QString& host) {
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"))) {
        return true;
    }
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

bool listedInNoProxy(const QString& host, const std::string& noProxy) {
    const QString name = host.toLower();
    const QHostAddress address(name);
    for (QString entry : QString::fromStdString(noProxy).split(QLatin1Char(','))) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty()) {
            continue;
        }
        if (entry == QLatin1String("*")) {
            return true;
        }
        // Brackets are stripped so that "[::1]" compares as the address ::1.
        if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']'))) {
            entry = entry.mid(1, entry.size() - 2);
        }
        // For an IP host, only address and CIDR entries can match. Name entries are skipped.
        if (!address.isNull()) {
            if (entry.contains(QLatin1Char('/'))) {
                const auto subnet = QHostAddress::parseSubnet(entry);
                // A CIDR entry that fails to parse yields a negative prefix length and matches
                // nothing.
                if (subnet.second >= 0 && address.isInSubnet(subnet)) {
                    return true;
                }
            } else if (QHostAddress(entry) == address) {
                return true;
            }
            continue;
        }
        while (entry.startsWith(QLatin1Char('.'))) {
            entry.remove(0, 1);
        }
        // After leading dots are stripped, an entry matches itself and its subdomains. Example:
        // ".intra.test" matches "a.intra.test" and "intra.test", but not "xintra.test".
        if (!entry.isEmpty() && (name == entry || name.endsWith(QLatin1Char('.') + entry))) {
            return true;
        }
    }
    return false;
}

QNetworkProxy parseProxy(const std::string& text) {
    QString value = QString::fromStdString(text).trimmed();
    if (!value.contains(QLatin1String("://"))) {
        // A bare "proxy.lan:3128" becomes an HTTP proxy on port 3128.
        value.prepend(QLatin1String("http://"));
    }
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A text that does not parse, or that has no host, gives no proxy.
    if (!url.isValid() || url.host().isEmpty()) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
    if (scheme == QLatin1String("http")) {
        type = QNetworkProxy::HttpProxy;
    } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        type = QNetworkProxy::Socks5Proxy;
    } else {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    QNetworkProxy proxy(type, url.host(), static_cast<quint16>(url.port(kDefaultProxyPort)),
                        url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
    if (type == QNetworkProxy::HttpProxy) {
        // Only the tunnel: the proxy never sees a request it could read, cache or rewrite. It
        // resolves the host itself; a network that needs a proxy often has no DNS of its own.
        proxy.setCapabilities(QNetworkProxy::TunnelingCapability |
                              QNetworkProxy::HostNameLookupCapability);
    } else if (scheme == QLatin1String("socks5")) {
        // socks5 (unlike socks5h) means the host name is resolved here.
        proxy.setCapabilities(proxy.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    }
    return proxy;
}

}  // namespace

QNetworkProxy NetworkProxy::forUrl(const QUrl& url) {
    return forUrl(url, [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::string(value) : std::string();
    });
}

QNetworkProxy NetworkProxy::forUrl(const QUrl& url, const Lookup& environment) {
    const QNetworkProxy direct(QNetworkProxy::NoProxy);
    const QString host = url.host();
    if (host.isEmpty() || isLoopback(host) ||
        listedInNoProxy(host, firstSet(environment, {"no_proxy", "NO_PROXY"}))) {
        return direct;
    }
    const QString scheme = url.scheme().toLower();
    std::string setting;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        setting = firstSet(environment, {"https_proxy", "HTTPS_PROXY"});
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) {
        setting = firstSet(environment, {"http_proxy"});
    }
    // Also reached for a scheme with no variable of its own, which then uses only all_proxy.
    if (setting.empty()) {
        setting = firstSet(environment, {"all_proxy", "ALL_PROXY"});
    }
    return setting.empty() ? direct : parseProxy(setting);
}

}  // namespace marv::net
