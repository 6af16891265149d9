/*
 * Builds the realtime-messaging token request for one meeting and hands it to WebCall::send with
 * two callbacks that share one result record. The reader fills Token, UserId and TenantId from the
 * reply's JSON strings, and the reporter passes that same record to the delegate's
 * didFinishGetAbly.
 */
#include "backend/Ably.h"

#include "backend/BackendTexts.h"
#include "backend/Environment.h"
#include "backend/WebCall.h"

namespace marv::backend {

Ably::Ably(std::string token, std::weak_ptr<AblyDelegate> delegate)
    : _token(std::move(token)), delegate(std::move(delegate)) {}

void Ably::getAbly(const std::string& meetingId) {
    auto record = std::make_shared<GetAblyResult>();
    auto read = [record](const std::string& body, std::string& error) {
        return WebCall::readJsonStrings(body, error,
                                        {{"Token", &record->Token},
                                         {"UserId", &record->UserId},
                                         {"TenantId", &record->TenantId}});
    };
    auto report = [delegate = delegate, record] {
        WebCall::deliver(delegate, &AblyDelegate::didFinishGetAbly, record);
    };
    // The resource base URL is fixed at its first read, so a later API host change does not reach
    // this call.
    const std::string url = Environment::resourceApiUrl() + std::string(texts::kAblyPath) +
                            std::string(texts::kMeetingIdQuery) +
                            WebCall::encodeQueryValue(meetingId);
    WebCall::send(url, _token, record, std::move(read), std::move(report));
}

}  // namespace marv::backend
