#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marv::platform::qt {

// Keeps one instance of the program per user: the first start takes an exclusive lock and listens
// on a local socket, and a later start hands its messages (launch links, which carry tokens) to it
// and exits. Both live in a folder that only this user may enter; a later start sends nothing to
// a socket file or a listener of another user.
class QtInstanceChannel {
public:
    // Runs on: main queue (the thread that called start(), in its Qt event loop).
    using Receiver = std::function<void(const std::string& message)>;

    // Longest message accepted; a peer that sends more is cut off.
    static constexpr std::size_t kMaxMessageBytes = 64 * 1024;

    enum class Role {
        // This start is the running instance: it holds the lock and listens.
        Running,
        // The messages went to the running instance of this user.
        HandedOver,
        // Neither; the outcome's reason says why (a folder or listener not of this user, a socket
        // that cannot be made, a running instance that does not answer).
        Failed,
    };
    struct Outcome {
        Role role = Role::Failed;
        std::string reason;
    };

    // The socket is `folder`/`name`, its lock `folder`/`name`.lock. The folder is checked by
    // start(), not here.
    QtInstanceChannel(std::string folder, std::string name);
    ~QtInstanceChannel();

    QtInstanceChannel(const QtInstanceChannel&) = delete;
    QtInstanceChannel& operator=(const QtInstanceChannel&) = delete;

    // The folder for this user's channel: $XDG_RUNTIME_DIR when it is set, otherwise
    // `fallbackName`-<uid> in the temporary folder, made with mode 0700 when it is missing.
    // None (with `error` set) when the folder fails checkFolder().
    static std::optional<std::string> userFolder(const std::string& fallbackName,
                                                 std::string& error);

    // Empty when `folder` is a directory (not a symbolic link) owned by this user that nobody
    // else may enter or read (no group or other permission bits); otherwise why not.
    static std::string checkFolder(const std::string& folder);

    // Takes the lock and listens (replacing a socket file that a crashed instance left), or, when
    // another start holds the lock, delivers `messages` to it; retries until `deadline` while the
    // lock holder is not yet listening. Messages from later starts go to `receiver` once this
    // thread's event loop runs.
    Outcome start(const std::vector<std::string>& messages, Receiver receiver,
                  std::chrono::milliseconds deadline = std::chrono::seconds(5));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace marv::platform::qt
