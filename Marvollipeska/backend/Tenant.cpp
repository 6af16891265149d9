#include "backend/Tenant.h"

#include <algorithm>

#include "backend/BackendTexts.h"
#include "backend/Environment.h"
#include "backend/Utf8.h"
#include "backend/WebCall.h"

namespace marv::backend {

Tenant::Tenant(std::weak_ptr<TenantDelegate> delegate) : delegate(std::move(delegate)) {}

void Tenant::getTenantId() {
    auto record = std::make_shared<GetTenantIdResult>();
    auto report = [delegate = delegate, record] {
        WebCall::deliver(delegate, &TenantDelegate::didFinishGetTenantId, record);
    };
    std::string token;
    if (!WebCall::sessionToken(*record, token)) {
        report();
        return;
    }
    auto read = [record](const std::string& body, std::string& error) {
        // A body that is not UTF-8 cannot be an identifier: the call ends without a report, as a
        // reply that cannot be read.
        if (!Utf8::isValid(body)) {
            return WebCall::Outcome::NoReport;
        }
        record->tenantId = body;
        std::erase(record->tenantId, '"');
        return WebCall::Outcome::Success;
    };
    WebCall::send(Environment::identityApiUrl() + std::string(texts::kTenantIdPath), token, record,
                  std::move(read), std::move(report));
}

}  // namespace marv::backend
