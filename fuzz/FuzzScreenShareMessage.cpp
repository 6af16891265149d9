// A remote-control message as a viewer sends it on the data channel.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sharing/ScreenShareMessage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto message = marv::sharing::ScreenShareMessage::fromJson(text);
    message.toJson();
    return 0;
}
