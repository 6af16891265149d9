/*
 * Builds the URL to dial: a stun: URL without transport= gets it appended after ? or &, so
 * stun:h?x=1 becomes stun:h?x=1&transport=udp, and other URLs pass unchanged.
 */
#include "rtc/IceServer.h"

namespace marv::rtc {

IceServer::IceServer(std::string url) : url(std::move(url)) {}

IceServer::IceServer(std::string url, std::string username, std::string password)
    : url(std::move(url)), username(std::move(username)), password(std::move(password)) {}

std::string IceServer::transportUrl() const {
    if (url.starts_with("stun:") && url.find("transport=") == std::string::npos) {
        return url + (url.find('?') == std::string::npos ? "?transport=udp" : "&transport=udp");
    }
    return url;
}

}  // namespace marv::rtc
