#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace marv::support {

// A helper program a test starts (a TURN server, a system tray) and stops by its process id,
// at the latest when this object goes.
class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { stop(); }

    // Starts args[0] from PATH with the test's environment; its output goes to `logPath` when
    // given. False when it could not be started.
    bool start(std::vector<std::string> args, const std::string& logPath = {}) {
        stop();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!logPath.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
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
