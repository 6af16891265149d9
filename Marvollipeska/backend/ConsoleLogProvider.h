#pragma once

#include <string_view>

#include "rtc/LogProvider.h"

namespace marv::backend {

// A media-stack log provider that appends each event's message, as one line, to
// "MarvollipeskaLog.txt" in the user's Documents folder. Nothing in the application installs it.
// The file is opened and closed for every line; nothing is buffered.
// Runs on: the thread that writes the log event.
class ConsoleLogProvider : public rtc::LogProvider {
public:
    ConsoleLogProvider() = default;

    void doLog(const rtc::LogEvent& event) override;

    // Appends `text` and a line feed. Without a Documents folder it prints "Unable to open file"
    // on standard output; when the file cannot be opened or written, "write failure".
    static void appendLine(std::string_view text);
};

}  // namespace marv::backend
