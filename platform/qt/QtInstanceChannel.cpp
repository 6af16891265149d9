#include "platform/qt/QtInstanceChannel.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/SystemLog.h"

namespace marv::platform::qt {

namespace {

using Clock = std::chrono::steady_clock;

// How often a start that found the lock taken looks again for the holder's socket.
constexpr auto kRetryInterval = std::chrono::milliseconds(20);

std::string errnoText() {
    return std::strerror(errno);
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

enum class Delivery { Delivered, NotListening, Refused };

// Hands the messages to the listener on `path` after checking that the socket file and the
// listening process both belong to this user: a launch link carries the user's tokens.
Delivery deliverTo(const std::string& path, const std::vector<std::string>& messages,
                   std::chrono::milliseconds timeout, std::string& reason) {
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) {
        return Delivery::NotListening;
    }
    if (!S_ISSOCK(file.st_mode)) {
        reason = path + " is not a socket";
        return Delivery::Refused;
    }
    if (file.st_uid != ::geteuid()) {
        reason = "the socket " + path + " belongs to uid " + std::to_string(file.st_uid) +
                 ", not to this user";
        return Delivery::Refused;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        reason = "the socket path " + path + " is too long";
        return Delivery::Refused;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        reason = "cannot make a socket: " + errnoText();
        return Delivery::Refused;
    }
    // Bounds both a connect to a full backlog and the writes.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A socket file that a crashed instance left behind, or the lock holder has not
        // listened yet.
        return Delivery::NotListening;
    }
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0) {
        reason = "cannot learn who listens on " + path + ": " + errnoText();
        return Delivery::Refused;
    }
    if (peer.uid != ::geteuid()) {
        reason = "the instance listening on " + path + " runs as uid " + std::to_string(peer.uid) +
                 ", not as this user";
        return Delivery::Refused;
    }
    std::string wire;
    for (const auto& message : messages) {
        std::string line = message;
        for (char& c : line) {
            if (c == '\n') {
                c = ' ';
            }
        }
        wire += line;
        wire += '\n';
    }
    std::size_t sent = 0;
    while (sent < wire.size()) {
        const ssize_t n = ::send(fd.get(), wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            reason = "the running instance did not take the link: " + errnoText();
            return Delivery::Refused;
        }
        sent += static_cast<std::size_t>(n);
    }
    return Delivery::Delivered;
}

}  // namespace

struct QtInstanceChannel::Impl {
    std::string folder;
    std::string socketPath;
    std::string lockPath;
    Fd lock;
    std::unique_ptr<QLocalServer> server;
    Receiver receiver;

    void accept() {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket,
                             [this, socket] { read(socket); });
        }
    }

    void read(QLocalSocket* socket) {
        while (socket->canReadLine()) {
            // Room for the longest message, its line feed and readLine's terminating null.
            QByteArray line = socket->readLine(kMaxMessageBytes + 2);
            if (!line.endsWith('\n')) {
                // Longer than any launch link: nothing of it is handed on.
                socket->abort();
                return;
            }
            line.chop(1);
            deliver(line.toStdString());
        }
        if (static_cast<std::size_t>(socket->bytesAvailable()) > kMaxMessageBytes) {
            socket->abort();
        }
    }

    void deliver(const std::string& message) {
        if (!receiver) {
            return;
        }
        // No exception may unwind into Qt's event dispatch.
        try {
            receiver(message);
        } catch (const std::exception& e) {
            SystemLog::get()->write(SystemLogPriority::Error,
                                    std::string("launch link handling failed: ") + e.what());
        }
    }

    bool listen(std::string& reason) {
        // Only the lock holder gets here, so a socket file present now has nobody behind it.
        if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT) {
            reason = "cannot remove the stale socket " + socketPath + ": " + errnoText();
            return false;
        }
        server = std::make_unique<QLocalServer>();
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(QString::fromStdString(socketPath))) {
            reason = "cannot listen on " + socketPath + ": " + server->errorString().toStdString();
            server.reset();
            return false;
        }
        QObject::connect(server.get(), &QLocalServer::newConnection, server.get(),
                         [this] { accept(); });
        return true;
    }
};

QtInstanceChannel::QtInstanceChannel(std::string folder, std::string name)
    : impl_(std::make_unique<Impl>()) {
    impl_->socketPath = folder + "/" + name;
    impl_->lockPath = impl_->socketPath + ".lock";
    impl_->folder = std::move(folder);
}

QtInstanceChannel::~QtInstanceChannel() = default;

std::string QtInstanceChannel::checkFolder(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return "cannot use the folder " + folder + ": " + errnoText();
    }
    if (!S_ISDIR(info.st_mode)) {
        return "the folder " + folder + " is not a directory";
    }
    if (info.st_uid != ::geteuid()) {
        return "the folder " + folder + " belongs to uid " + std::to_string(info.st_uid) +
               ", not to this user";
    }
    if ((info.st_mode & 077) != 0) {
        return "the folder " + folder + " has mode " + octal(info.st_mode) +
               "; other users may enter it";
    }
    return {};
}

std::optional<std::string> QtInstanceChannel::userFolder(const std::string& fallbackName,
                                                         std::string& error) {
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folder = runtime;
    } else {
        folder =
            QDir::tempPath().toStdString() + "/" + fallbackName + "-" + std::to_string(::geteuid());
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + folder + ": " + errnoText();
            return std::nullopt;
        }
    }
    error = checkFolder(folder);
    if (!error.empty()) {
        return std::nullopt;
    }
    return folder;
}

QtInstanceChannel::Outcome QtInstanceChannel::start(const std::vector<std::string>& messages,
                                                    Receiver receiver,
                                                    std::chrono::milliseconds deadline) {
    Outcome outcome;
    outcome.reason = checkFolder(impl_->folder);
    if (!outcome.reason.empty()) {
        return outcome;
    }
    impl_->lock.reset(
        ::open(impl_->lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (impl_->lock.get() < 0) {
        outcome.reason = "cannot open the lock " + impl_->lockPath + ": " + errnoText();
        return outcome;
    }
    const auto end = Clock::now() + deadline;
    while (true) {
        // flock, not fcntl: its lock belongs to the open file, so two channels of one process
        // exclude each other as two processes do.
        if (::flock(impl_->lock.get(), LOCK_EX | LOCK_NB) == 0) {
            impl_->receiver = std::move(receiver);
            if (!impl_->listen(outcome.reason)) {
                impl_->lock.reset();
                return outcome;
            }
            outcome.role = Role::Running;
            return outcome;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            outcome.reason = "cannot lock " + impl_->lockPath + ": " + errnoText();
            return outcome;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        switch (deliverTo(impl_->socketPath, messages, std::max(left, std::chrono::milliseconds(1)),
                          outcome.reason)) {
            case Delivery::Delivered:
                impl_->lock.reset();
                outcome.role = Role::HandedOver;
                return outcome;
            case Delivery::Refused:
                impl_->lock.reset();
                return outcome;
            case Delivery::NotListening:
                break;
        }
        if (Clock::now() >= end) {
            impl_->lock.reset();
            outcome.reason = "the running instance did not answer on " + impl_->socketPath;
            return outcome;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
}

}  // namespace marv::platform::qt
