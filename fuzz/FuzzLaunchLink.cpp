// The launch link as the desktop hands it over: any bytes at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/LaunchLink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto link = marv::shell::LaunchLink::parse(text);
    if (!link) {
        return 0;
    }
    // The logged form keeps scheme, host and path as they are and hides everything after them
    // but the item names.
    const std::string_view head = text.substr(0, text.find_first_of("?#"));
    if (std::string_view(link->redacted()).substr(0, head.size()) != head) {
        std::abort();
    }
    for (const auto& item : link->items()) {
        if (item.value) {
            marv::shell::LaunchLink::parseMode(*item.value);
        }
    }
    return 0;
}
