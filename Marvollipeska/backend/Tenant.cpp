#include "backend/Tenant.h"

#include <algorithm>
#include <cstdint>

#include "backend/BackendTexts.h"
#include "backend/Environment.h"
#include "backend/WebCall.h"

namespace marv::backend {

namespace {

bool isUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= text.size()) {
            return false;
        }
        std::uint32_t code = c & (0x3f >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3f);
        }
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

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
        if (!isUtf8(body)) {
            return WebCall::Outcome::NoReport;
        }
        record->tenantId = body;
        std::erase(record->tenantId, '"');
        return WebCall::Outcome::Success;
    };
    WebCall::send(Environment::identityApiUrl() + std::string(texts::kTenantIdPath), token,
                  record, std::move(read), std::move(report));
}

}  // namespace marv::backend
