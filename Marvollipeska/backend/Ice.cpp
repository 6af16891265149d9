/*
 * Requests the TURN credentials with the session's access token. When WebCall::sessionToken finds
 * no token, the reporter runs at once with the record as sessionToken left it, and nothing is
 * sent. Otherwise the reader fills Username and Password in the shared record before the delegate
 * receives it.
 */
#include "backend/Ice.h"

#include "backend/BackendTexts.h"
#include "backend/Environment.h"
#include "backend/WebCall.h"

namespace marv::backend {

Ice::Ice(std::weak_ptr<IceDelegate> delegate) : delegate(std::move(delegate)) {}

void Ice::getIce() {
    auto record = std::make_shared<GetIceResult>();
    auto report = [delegate = delegate, record] {
        WebCall::deliver(delegate, &IceDelegate::didFinishGetIce, record);
    };
    std::string token;
    if (!WebCall::sessionToken(*record, token)) {
        report();
        return;
    }
    auto read = [record](const std::string& body, std::string& error) {
        return WebCall::readJsonStrings(
            body, error, {{"Username", &record->Username}, {"Password", &record->Password}});
    };
    WebCall::send(Environment::identityApiUrl() + std::string(texts::kIceCredentialsPath), token,
                  record, std::move(read), std::move(report));
}

}  // namespace marv::backend
