#include "backend/ConsoleLogProvider.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "backend/BackendTexts.h"
#include "platform/UserDirectories.h"

namespace marv::backend {

void ConsoleLogProvider::doLog(const rtc::LogEvent& event) {
    appendLine(event.message);
}

void ConsoleLogProvider::appendLine(std::string_view text) {
    const auto folder = platform::UserDirectories::documents();
    if (!folder) {
        std::cout << texts::kUnableToOpenFile << '\n' << std::flush;
        return;
    }
    const std::string path = *folder + "/" + std::string(texts::kLogFileName);
    // The text is UTF-8 already; its byte count is the length written.
    const std::string line = std::string(text) + "\n";

    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::cout << texts::kWriteFailure << '\n' << std::flush;
        return;
    }
    // A short write is completed, so a line is never cut off in the file.
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::cout << texts::kWriteFailure << '\n' << std::flush;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace marv::backend
