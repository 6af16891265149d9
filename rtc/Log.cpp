/*
 * Keeps the process-wide provider list as an atomically swapped pointer to an immutable vector.
 * Writers build a new list and publish it, while write() loads one snapshot and calls each
 * accepting provider outside any lock. format() and excerpt() prepare log text and share no state
 * with the list.
 */
#include "rtc/Log.h"

#include <atomic>

namespace marv::rtc {

namespace {
using ProviderList = std::vector<std::shared_ptr<LogProvider>>;

// A reader keeps the snapshot it loaded, so a list replaced in the meantime lives until its last
// reader lets go.
std::atomic<std::shared_ptr<const ProviderList>>& slot() {
    // Never destroyed: threads of the media stack and the network may still use it while
    // the process exits.
    static auto* providers = new std::atomic<std::shared_ptr<const ProviderList>>{
        std::make_shared<const ProviderList>()};
    return *providers;
}
}  // namespace

void Log::setProvider(std::shared_ptr<LogProvider> provider) {
    auto list = std::make_shared<ProviderList>();
    if (provider) {
        list->push_back(std::move(provider));
    }
    // A null provider publishes an empty list, which clears every provider.
    slot().store(std::move(list));
}

void Log::addProvider(std::shared_ptr<LogProvider> provider) {
    if (!provider) {
        return;
    }
    auto current = slot().load();
    while (true) {
        auto list = std::make_shared<ProviderList>(*current);
        list->push_back(provider);
        std::shared_ptr<const ProviderList> replacement = list;
        // On failure compare_exchange_weak reloads `current` with the list now published, so the
        // next pass copies that list and no concurrent add is lost; a spurious failure only
        // retries. Adding the same provider twice lists it twice, and it then logs each event
        // twice.
        if (slot().compare_exchange_weak(current, replacement)) {
            return;
        }
    }
}

void Log::removeProviders() {
    slot().store(std::make_shared<const ProviderList>());
}

std::vector<std::shared_ptr<LogProvider>> Log::providers() {
    return *slot().load();
}

void Log::write(LogEvent event) {
    // A provider removed after this load still receives this one event.
    auto list = slot().load();
    for (const auto& provider : *list) {
        if (provider->accepts(event)) {
            provider->doLog(event);
        }
    }
}

void Log::write(LogLevel level, std::string_view tag, std::string message,
                std::exception_ptr exception) {
    LogEvent event;
    event.level = level;
    event.tag = std::string(tag);
    event.message = std::move(message);
    event.exception = std::move(exception);
    write(std::move(event));
}

std::string Log::format(std::string_view text, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Example: "{1} left {0}" with args ("a", "b") gives "b left a". "{2}" with two args,
        // "{}", "{x}" and an unclosed "{" are copied one character at a time; the three-digit
        // limit keeps stoul in range.
        if (text[i] == '{') {
            const auto close = text.find('}', i + 1);
            const auto digits = close == std::string_view::npos ? std::string_view{}
                                                                : text.substr(i + 1, close - i - 1);
            if (!digits.empty() && digits.size() <= 3 &&
                digits.find_first_not_of("0123456789") == std::string_view::npos) {
                const auto index = static_cast<std::size_t>(std::stoul(std::string(digits)));
                if (index < args.size()) {
                    out += *(args.begin() + index);
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

void Log::verbose(std::string_view tag, std::string message) {
    write(LogLevel::Verbose, tag, std::move(message));
}
void Log::debug(std::string_view tag, std::string message) {
    write(LogLevel::Debug, tag, std::move(message));
}
void Log::info(std::string_view tag, std::string message) {
    write(LogLevel::Info, tag, std::move(message));
}
void Log::warn(std::string_view tag, std::string message) {
    write(LogLevel::Warn, tag, std::move(message));
}
void Log::error(std::string_view tag, std::string message, std::exception_ptr exception) {
    write(LogLevel::Error, tag, std::move(message), std::move(exception));
}

std::string Log::excerpt(std::string_view text) {
    std::size_t keep = text.size();
    if (keep > excerptBytes) {
        keep = excerptBytes;
        // Back off continuation bytes so the cut falls before the sequence they belong to.
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
            --keep;
        }
    }
    std::string out;
    out.reserve(keep + 24);
    for (std::size_t i = 0; i < keep; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    if (keep < text.size()) {
        // The count is the original size: a 300-byte text ends with "... (300 bytes)".
        out += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

}  // namespace marv::rtc
