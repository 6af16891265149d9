// The "user" record another member of a meeting bound, in its JSON text form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sharing/BindUser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using marv::sharing::BindUser;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const BindUser user = BindUser::fromJson(text);
    // What was read travels on unchanged: written and read again it is the same record, and
    // its presence form can be serialised.
    if (BindUser::fromJson(user.toJson()) != user) {
        std::abort();
    }
    user.toDictionary().dump();
    return 0;
}
