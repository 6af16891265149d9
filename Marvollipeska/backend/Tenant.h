#pragma once

#include <memory>

#include "backend/TenantDelegate.h"

namespace marv::backend {

// Asks the back end for the signed-in user's tenant identifier with the session payload's
// access token.
// Runs on: HTTP worker thread (the delegate), or the calling thread when the call fails
// before anything is sent.
class Tenant {
public:
    explicit Tenant(std::weak_ptr<TenantDelegate> delegate);

    // GET identity base URL + "/api/tenant/TenantId"; reports through didFinishGetTenantId:.
    // The whole 200 body, with every double quote removed, is the identifier. Without a session
    // payload it reports "user not authenticated" before returning and sends nothing.
    void getTenantId();

    std::weak_ptr<TenantDelegate> delegate;
};

}  // namespace marv::backend
