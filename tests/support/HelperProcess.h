#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace marv::support {

// A helper program a test starts (a TURN server, a system tray, an X server) and stops by its
// process id, at the latest when this object goes.
class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { stop(); }

    struct Options {
        // Its standard output and error go to this file when given...
        std::string logPath;
        // ...or nowhere when this is set; otherwise they are the test's own.
        bool discardOutput = false;
        // A descriptor of the test's that the helper must not hold (the read end of a pipe it
        // writes: while the helper holds it too, the test never sees the pipe's end).
        int closeFd = -1;
    };

    // Starts args[0] from PATH with the test's environment; its output goes to `logPath` when
    // given. False when it could not be started.
    bool start(std::vector<std::string> args, const std::string& logPath = {}) {
        Options options;
        options.logPath = logPath;
        return start(std::move(args), options);
    }

    bool start(std::vector<std::string> args, const Options& options) {
        stop();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.closeFd >= 0) {
            posix_spawn_file_actions_addclose(&actions, options.closeFd);
        }
        if (!options.logPath.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.logPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        } else if (options.discardOutput) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
        }
        return rc == 0;
    }

    // Stands for the descriptor in the arguments of startAndReadLine.
    static constexpr const char* kReadyFd = "{ready-fd}";

    // Starts a helper that writes one line to a descriptor named on its command line once it is
    // ready (Xvfb's -displayfd): every argument equal to kReadyFd becomes the number of a pipe's
    // write end. The line without its line feed; nothing when the helper did not start or wrote
    // nothing before the deadline (it is then stopped).
    std::optional<std::string> startAndReadLine(std::vector<std::string> args,
                                                std::chrono::milliseconds deadline,
                                                Options options) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        int fds[2];
        if (::pipe(fds) != 0) {
            return std::nullopt;
        }
        std::replace(args.begin(), args.end(), std::string(kReadyFd), std::to_string(fds[1]));
        options.closeFd = fds[0];
        const bool started = start(std::move(args), options);
        ::close(fds[1]);
        std::string line;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (started) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (::poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count()))) != 1 ||
                ::read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            line.push_back(c);
        }
        ::close(fds[0]);
        if (line.empty()) {
            stop();
            return std::nullopt;
        }
        return line;
    }

    // True once it has ended (it is then reaped).
    bool exited() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ <= 0;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    pid_t pid() const { return pid_; }

    // True when `program` is on PATH.
    static bool installed(const std::string& program) {
        const std::string command = "command -v '" + program + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace marv::support
