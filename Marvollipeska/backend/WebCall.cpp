/*
 * Runs the shared GET-with-bearer pattern. send vets the URL, adds the authorization header and
 * hands a completion to the shared HTTP client. That completion sorts transport failures, non-200
 * statuses and the body reader's verdict into the record before calling report. sessionToken
 * supplies the token beforehand, readJsonStrings serves as a ready-made body reader, and
 * encodeQueryValue prepares values for URLs that isSendableUrl checks.
 */
#include "backend/WebCall.h"

#include <cctype>
#include <cstring>

#include "backend/AuthService.h"
#include "backend/BackendTexts.h"
#include "backend/Environment.h"
#include "backend/JsonUtil.h"
#include "net/HttpClient.h"

namespace marv::backend {

namespace {

// strchr also matches the string's terminator when c is NUL, so NUL needs the explicit exclusion.
bool isUrlCharacter(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
        return true;
    }
    // Unreserved, sub-delims, ":", "@", "/", "?" and "%" of percent-encoding; "#" is left out
    // because a fragment is never part of a request.
    return std::strchr("-._~!$&'()*+,;=:@/?%", c) != nullptr && c != '\0';
}

}  // namespace

void WebCall::send(const std::string& url, const std::string& token,
                   std::shared_ptr<WebApiResult> record, BodyReader read, Report report) {
    // A rejected URL is reported on the calling thread before send returns, with the same text as
    // a transport failure.
    if (!isSendableUrl(url)) {
        record->success = false;
        record->error = texts::kNoResponse;
        report();
        return;
    }

    net::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers.emplace_back(std::string(texts::kAuthorizationHeader),
                                 std::string(texts::kBearerPrefix) + token);

    // The completion owns the record and the report (and through it the delegate's weak
    // reference) until it has run.
    net::HttpClient::shared()->send(
        std::move(request), [record = std::move(record), read = std::move(read),
                             report = std::move(report)](const net::HttpResponse& response) {
            switch (response.outcome) {
                case net::HttpResponse::Outcome::TransportError:
                    record->success = false;
                    record->error = texts::kNoResponse;
                    report();
                    return;
                // A reply that is not HTTP ends the call with no report.
                case net::HttpResponse::Outcome::NotHttp:
                    return;
                case net::HttpResponse::Outcome::Http:
                    break;
            }
            // Any other status, such as 404, gives the prefix text followed by "404", and the body
            // is never read.
            if (response.status != 200) {
                record->success = false;
                record->error =
                    std::string(texts::kInvalidResponsePrefix) + std::to_string(response.status);
                report();
                return;
            }
            std::string error;
            switch (read(response.body, error)) {
                case Outcome::Success:
                    record->success = true;
                    record->error.clear();
                    report();
                    return;
                case Outcome::Failure:
                    record->success = false;
                    record->error = std::move(error);
                    report();
                    return;
                // The record stays as it was and report is never called.
                case Outcome::NoReport:
                    return;
            }
        });
}

bool WebCall::sessionToken(WebApiResult& record, std::string& token) {
    // One read: a later replacement of the payload does not affect this call.
    const auto payload = AuthService::currentPayload();
    if (!payload) {
        record.success = false;
        record.error = texts::kUserNotAuthenticated;
        return false;
    }
    token = payload->access_token;
    return true;
}

WebCall::Outcome WebCall::readJsonStrings(
    const std::string& body, std::string& error,
    std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
    const auto object = JsonUtil::jsonToDictionary(body);
    if (!object) {
        error = texts::kNotJsonDictionary;
        return Outcome::Failure;
    }
    // Keys are taken in the order given, and the first missing or non-string key stops the loop.
    // Earlier targets may therefore already hold their values when NoReport comes back.
    for (const auto& [key, target] : fields) {
        const auto it = object->find(key);
        if (it == object->end() || !it->is_string()) {
            return Outcome::NoReport;
        }
        *target = it->get<std::string>();
    }
    return Outcome::Success;
}

bool WebCall::isSendableUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.substr(0, scheme.size()) != scheme || Environment::isBuiltFromInvalidHost(url)) {
        return false;
    }
    url.remove_prefix(scheme.size());
    // The host ends at the first "/", "?" or "#". A "#" then fails the character check below.
    const auto end = url.find_first_of("/?#");
    if (!Environment::isValidHost(url.substr(0, end))) {
        return false;
    }
    if (end == std::string_view::npos) {
        return true;
    }
    const std::string_view rest = url.substr(end);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (!isUrlCharacter(rest[i])) {
            return false;
        }
        // Each "%" needs two hex digits after it: "%2F" passes, while "%zz", or a "%2" at the very
        // end, fails.
        if (rest[i] == '%' &&
            (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
             !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))) {
            return false;
        }
    }
    return true;
}

// Everything but ASCII letters, digits and "-._~" becomes "%" plus two upper-case hex digits per
// byte. For example, "a b&c" gives "a%20b%26c", and a multi-byte UTF-8 character gives one triplet
// per byte.
std::string WebCall::encodeQueryValue(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0f]);
        }
    }
    return out;
}

}  // namespace marv::backend
