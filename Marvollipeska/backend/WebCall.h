#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "backend/WebApiResult.h"

namespace marv::backend {

// The one call pattern of every back-end web call: a GET with a bearer token through the shared
// HTTP client, whose reply is sorted into a reported success, a reported failure with a fixed
// text, or no report at all. Never instantiated.
class WebCall {
public:
    WebCall() = delete;

    enum class Outcome { Success, Failure, NoReport };

    // Reads a status-200 body into the call's record. On Failure it sets `error`.
    // Runs on: HTTP worker thread.
    using BodyReader = std::function<Outcome(const std::string& body, std::string& error)>;
    // Hands the record (success and error already set) to the delegate.
    // Runs on: HTTP worker thread, or the calling thread when the call fails before sending.
    using Report = std::function<void()>;

    // Sends the request and returns at once. `record` gets success/error set before `report`
    // runs; `report` runs at most once. A URL that must not be sent (see isSendableUrl) is not
    // sent: the call reports "did not receive response from server" at once.
    static void send(const std::string& url, const std::string& token,
                     std::shared_ptr<WebApiResult> record, BodyReader read, Report report);

    // The session payload's access token for calls that need one; when there is no session
    // payload, sets "user not authenticated" on `record` and returns false.
    static bool sessionToken(WebApiResult& record, std::string& token);

    // Reads a JSON-object body: every key of `fields`, in order, must hold a JSON string, which is
    // copied into its target. Not an object: Failure with "not json dictionary"; a missing key
    // or a value that is not text: NoReport.
    static Outcome readJsonStrings(
        const std::string& body, std::string& error,
        std::initializer_list<std::pair<std::string_view, std::string*>> fields);

    // True for "https://" + a valid host (Environment::isValidHost) followed by nothing, or by a
    // path and query made only of characters that a URL allows; no fragment; and not built on a
    // base URL whose API host was invalid.
    static bool isSendableUrl(std::string_view url);

    // Percent-encodes everything but the unreserved characters, so a value cannot add query
    // items or a fragment.
    static std::string encodeQueryValue(std::string_view value);

    // Invokes `method` on the delegate if it still exists.
    template <class Delegate, class Record>
    static void deliver(const std::weak_ptr<Delegate>& delegate,
                        void (Delegate::*method)(std::shared_ptr<Record>),
                        const std::shared_ptr<Record>& record) {
        if (auto strong = delegate.lock()) {
            ((*strong).*method)(record);
        }
    }
};

}  // namespace marv::backend
