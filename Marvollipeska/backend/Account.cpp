/*
 * Requests the account payload from the identity URL given at construction, using the access
 * token. One shared record joins the reply's role and userid with the caller's four arguments
 * before the delegate's didFinishGetPayload receives it.
 */
#include "backend/Account.h"

#include "backend/BackendTexts.h"
#include "backend/WebCall.h"

namespace marv::backend {

Account::Account(std::weak_ptr<AccountDelegate> delegate, std::string identityApiUrl)
    : delegate(std::move(delegate)), _identityApiUrl(std::move(identityApiUrl)) {}

void Account::getPayload(const std::string& accessToken, const std::string& refreshToken,
                         const std::string& meetingId, const std::string& expires) {
    auto record = std::make_shared<AuthPayload>();
    // The four arguments are captured by value because the reader may run after getPayload has
    // returned.
    auto read = [record, accessToken, refreshToken, meetingId, expires](const std::string& body,
                                                                        std::string& error) {
        // Reading into locals first keeps a failed read from leaving a partial role or userid in
        // the record.
        std::string role;
        std::string userid;
        const auto outcome =
            WebCall::readJsonStrings(body, error, {{"role", &role}, {"userid", &userid}});
        // A reported failure carries the error text alone; the arguments are filled only on
        // success.
        if (outcome == WebCall::Outcome::Success) {
            record->access_token = accessToken;
            record->refresh_token = refreshToken;
            record->meetingId = meetingId;
            record->expires = expires;
            record->role = std::move(role);
            record->userid = std::move(userid);
        }
        return outcome;
    };
    auto report = [delegate = delegate, record] {
        WebCall::deliver(delegate, &AccountDelegate::didFinishGetPayload, record);
    };
    // The base URL comes from the constructor, not from Environment, so the creator decides which
    // identity host gets the token.
    WebCall::send(_identityApiUrl + std::string(texts::kAccountPayloadPath), accessToken, record,
                  std::move(read), std::move(report));
}

}  // namespace marv::backend
