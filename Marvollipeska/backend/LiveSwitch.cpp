/*
 * Requests a live-media token for one meeting from the resource base URL, using the caller's
 * token. The reader fills six fields of one shared record from the reply's JSON strings, and the
 * reporter hands that record to didFinishGetLiveSwitch. The two callbacks capture the record and a
 * copy of the delegate, not the LiveSwitch object.
 */
#include "backend/LiveSwitch.h"

#include "backend/BackendTexts.h"
#include "backend/Environment.h"
#include "backend/WebCall.h"

namespace marv::backend {

LiveSwitch::LiveSwitch(std::string apiUrl, std::string token,
                       std::weak_ptr<LiveSwitchDelegate> delegate)
    : _ApiUrl(std::move(apiUrl)), _token(std::move(token)), delegate(std::move(delegate)) {}

void LiveSwitch::getLiveSwitch(const std::string& meetingId) {
    auto record = std::make_shared<GetLiveSwitchResult>();
    auto read = [record](const std::string& body, std::string& error) {
        return WebCall::readJsonStrings(body, error,
                                        {{"ApplicationId", &record->ApplicationId},
                                         {"ClientId", &record->ClientId},
                                         {"Token", &record->Token},
                                         {"DeviceId", &record->DeviceId},
                                         {"UserId", &record->UserId},
                                         {"TenantId", &record->TenantId}});
    };
    auto report = [delegate = delegate, record] {
        WebCall::deliver(delegate, &LiveSwitchDelegate::didFinishGetLiveSwitch, record);
    };
    // The meeting identifier is encoded so that characters such as '&' or '#' cannot add
    // parameters or cut off the query.
    const std::string url = Environment::resourceApiUrl() + std::string(texts::kLiveSwitchPath) +
                            std::string(texts::kMeetingIdQuery) +
                            WebCall::encodeQueryValue(meetingId);
    WebCall::send(url, _token, record, std::move(read), std::move(report));
}

}  // namespace marv::backend
