#include "shell/LaunchLink.h"

#include <charconv>
#include <cstring>

#include "backend/Utf8.h"
#include "shell/ShellTexts.h"

namespace marv::shell {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The characters a URL reference may hold (RFC 3986), with "%" only as the start of an escape.
bool isValidReference(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7e) {
            return false;
        }
        if (c == '%') {
            if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
                return false;
            }
            continue;
        }
        if (std::strchr("\"<>\\^`{|}", c) != nullptr) {
            return false;
        }
    }
    // One "#" at most: the fragment may not hold another.
    const auto hash = text.find('#');
    return hash == std::string_view::npos || text.find('#', hash + 1) == std::string_view::npos;
}

// Percent-decoding of a URL component: "%2B" becomes "+", a literal "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    if (!backend::Utf8::isValid(out)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<LaunchLink> LaunchLink::parse(std::string_view text) {
    if (!isValidReference(text)) {
        return std::nullopt;
    }
    LaunchLink link;
    const auto hash = text.find('#');
    const std::string_view beforeFragment = text.substr(0, hash);
    const auto question = beforeFragment.find('?');
    link.redacted_ = std::string(beforeFragment.substr(0, question));

    if (question != std::string_view::npos) {
        link.redacted_ += '?';
        const std::string_view query = beforeFragment.substr(question + 1);
        bool readable = true;
        // An empty query holds no items; otherwise every "&"-separated piece counts, empty
        // ones (as in "a&&b" or a trailing "&") included.
        std::size_t start = 0;
        while (!query.empty()) {
            const auto amp = query.find('&', start);
            const std::string_view piece =
                query.substr(start, amp == std::string_view::npos ? amp : amp - start);
            const auto eq = piece.find('=');
            Item item;
            auto name = percentDecode(piece.substr(0, eq));
            readable = readable && name.has_value();
            item.name = name.value_or("");
            link.redacted_ += piece.substr(0, eq);
            if (eq != std::string_view::npos) {
                auto value = percentDecode(piece.substr(eq + 1));
                readable = readable && value.has_value();
                item.value = value.value_or("");
                link.redacted_ += '=';
                link.redacted_ += texts::kRedacted;
            }
            link.items_.push_back(std::move(item));
            if (amp == std::string_view::npos) {
                break;
            }
            link.redacted_ += '&';
            start = amp + 1;
        }
        link.queryReadable_ = readable;
    }
    if (hash != std::string_view::npos) {
        link.redacted_ += '#';
        link.redacted_ += texts::kRedacted;
    }
    return link;
}

std::int64_t LaunchLink::parseMode(std::string_view value) {
    std::string_view digits = value;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return kDefaultMode;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return kDefaultMode;
        }
    }
    // from_chars takes a leading "-" but not "+".
    const std::string_view number = value.front() == '+' ? value.substr(1) : value;
    std::int64_t result = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), result);
    if (ec != std::errc() || end != number.data() + number.size()) {
        return kDefaultMode;
    }
    return result;
}

}  // namespace marv::shell
