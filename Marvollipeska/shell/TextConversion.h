#pragma once

#include <QString>
#include <string_view>

namespace marv::shell {

// The shell's fixed texts are UTF-8 string views; Qt wants them as QString.
inline QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace marv::shell
