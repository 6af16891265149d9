#pragma once

#include <memory>

#include "backend/AuthPayload.h"

namespace marv::backend {

// Holder of the current session payload. Never instantiated.
class AuthService {
public:
    AuthService() = delete;

    // The current session record, or null: null at start, an empty record while the account
    // payload is awaited, the account payload after it, null again after a failed account or
    // ICE-credentials call. A reader keeps the record it got even after a replacement. Safe from
    // any thread: a reader sees the whole old or the whole new record.
    static std::shared_ptr<AuthPayload> currentPayload();
    static void setCurrentPayload(std::shared_ptr<AuthPayload> payload);
};

}  // namespace marv::backend
