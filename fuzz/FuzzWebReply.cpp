// A back-end web reply body (status 200) as the JSON calls read it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/JsonHelper.h"
#include "backend/JsonUtil.h"
#include "backend/WebCall.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every unreadable body writes a line to standard output; keep the fuzzer's own output
    // readable.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using marv::backend::WebCall;
    const std::string body(reinterpret_cast<const char*>(data), size);

    std::string error;
    std::string token, userId, tenantId;
    const auto outcome = WebCall::readJsonStrings(
        body, error, {{"Token", &token}, {"UserId", &userId}, {"TenantId", &tenantId}});
    if (outcome == WebCall::Outcome::Failure && error.empty()) {
        std::abort();
    }

    const auto util = marv::backend::JsonUtil::jsonToDictionary(body);
    const auto helper = marv::backend::JsonHelper::jsonToDictionary(body);
    if (util.has_value() != helper.has_value() || (util && !util->is_object())) {
        std::abort();
    }
    // A dictionary handed on can always be written again.
    if (util) {
        util->dump();
    }
    return 0;
}
