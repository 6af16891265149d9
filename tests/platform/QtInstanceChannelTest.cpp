/*
 * Tests QtInstanceChannel: the first start of a program takes a lock and listens on a local socket
 * in a per-user folder, and later starts hand their messages to it. start() returns a role
 * (Running, HandedOver or Failed) and a reason. The fixture gives each test a fresh folder of mode
 * 0700. The tests cover handover, replacing a stale socket, a socket that cannot be made, the
 * message size limit, two starts at once, the folder checks and how userFolder picks a folder.
 * Cases that play another user need root: they fork a ForeignListener that holds the lock and
 * listens, then confirm it received nothing.
 */
#include "platform/qt/QtInstanceChannel.h"

#include <gtest/gtest.h>

#include <QThread>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/SpinEventLoop.h"

namespace marv::platform::qt {
namespace {

using namespace std::chrono_literals;
using support::spinUntil;
using Role = QtInstanceChannel::Role;

// Name of the socket file inside the folder; the lock file takes the same name plus ".lock", as
// the folder checks expect.
constexpr const char* kName = "inst";
// The user that plays "another local user" where the tests run as root (CI's containers).
constexpr uid_t kOtherUid = 65534;

// True only when CI is set to exactly "true"; any other value counts as not CI.
bool inCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// CI runs as root and must run these; elsewhere they are skipped.
#define REQUIRE_ROOT()                                               \
    if (::geteuid() != 0) {                                          \
        if (inCi()) {                                                \
            FAIL() << "must run as root to play another local user"; \
        }                                                            \
        GTEST_SKIP() << "needs root to play another local user";     \
    }

// A fresh folder of mode 0700 for one channel, removed afterwards.
class QtInstanceChannelTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place and makes the folder with mode 0700, so pattern then
    // holds the real path.
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "marv-inst.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Uses the error_code overload so teardown never throws, even when the folder is already
        // gone.
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string socketPath() const { return folder_ + "/" + kName; }

    std::string folder_;
};

// Binds a socket at `path` and closes it without listening: what a crashed instance leaves.
void leaveStaleSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address and the limit of size minus one keep sun_path null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file. Closing without unlink leaves the file on disk with nobody
    // listening, so connections to it are refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(QtInstanceChannelTest, SecondStartHandsItsLinksToTheFirst) {
    QtInstanceChannel first(folder_, kName);
    std::vector<std::string> received;
    // Empty links plus a handler: this start must become Running and receive other starts'
    // messages through the handler.
    ASSERT_EQ(first.start({}, [&](const std::string& m) { received.push_back(m); }).role,
              Role::Running);

    // The kernel holds the lines until the first start's event loop reads them.
    QtInstanceChannel second(folder_, kName);
    // The embedded newline must arrive as a space, as the expected list shows, so one message
    // never splits into two.
    EXPECT_EQ(second.start({"marv://l?a=1&b=2", "line\nbreak"}, nullptr).role, Role::HandedOver);
    // Messages reach the handler only while this thread's event loop runs, so spinUntil turns the
    // loop until both have arrived.
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<std::string>{"marv://l?a=1&b=2", "line break"}));
}

TEST_F(QtInstanceChannelTest, StaleSocketFileWithoutListenerIsReplaced) {
    // A socket file with no listener must not stop the first start from becoming Running.
    leaveStaleSocket(socketPath());
    QtInstanceChannel first(folder_, kName);
    std::vector<std::string> received;
    ASSERT_EQ(first.start({}, [&](const std::string& m) { received.push_back(m); }).role,
              Role::Running);
    QtInstanceChannel second(folder_, kName);
    EXPECT_EQ(second.start({"link"}, nullptr).role, Role::HandedOver);
    ASSERT_TRUE(spinUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.front(), "link");
}

TEST_F(QtInstanceChannelTest, SocketThatCannotBeMadeIsReportedAndFreesTheLock) {
    // Longer than a local socket address may be.
    const std::string name(120, 'n');
    QtInstanceChannel first(folder_, name);
    // 200ms is the time limit passed to start. The outcome must be Failed, with a reason naming
    // the listen failure.
    const auto outcome = first.start({"link"}, nullptr, 200ms);
    EXPECT_EQ(outcome.role, Role::Failed);
    EXPECT_NE(outcome.reason.find("cannot listen"), std::string::npos) << outcome.reason;
    // The failed start does not keep the lock: a later one does not wait for it in vain.
    QtInstanceChannel second(folder_, name);
    // The second start must fail with the same reason, not just run out its time limit.
    EXPECT_NE(second.start({"link"}, nullptr, 200ms).reason.find("cannot listen"),
              std::string::npos);
}

TEST_F(QtInstanceChannelTest, OversizedMessageIsCutOff) {
    QtInstanceChannel first(folder_, kName);
    std::vector<std::string> received;
    ASSERT_EQ(first.start({}, [&](const std::string& m) { received.push_back(m); }).role,
              Role::Running);
    // The sender runs on its own thread so this thread can keep spinning the event loop that reads
    // the socket.
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        QtInstanceChannel channel(folder_, kName);
        // The first message is 10 bytes over kMaxMessageBytes, and the second is a short one.
        channel.start({std::string(QtInstanceChannel::kMaxMessageBytes + 10, 'a'), "ok"}, nullptr);
        sent = true;
    });
    spinUntil([&] { return sent.load(); });
    sender.join();
    // Waits up to 500ms. The test does not require "ok" to arrive; it requires only that no
    // message starting with 'a' was passed on.
    spinUntil([&] { return !received.empty(); }, 500ms);
    // Neither the whole message nor any piece of it is handed on.
    for (const auto& message : received) {
        EXPECT_NE(message.front(), 'a');
    }
}

// Both starts run at once, each on a thread with its own event loop: exactly one becomes the
// running instance, and it receives the other's link.
TEST_F(QtInstanceChannelTest, TwoSimultaneousStartsLeaveOneInstanceAndTheLinkDelivered) {
    // Twenty rounds, each in its own subfolder, so that no lock or socket from an earlier round
    // affects the next.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string folder = folder_ + "/r" + std::to_string(round);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // The latch releases both threads together so that their starts overlap as closely as
        // possible.
        std::latch ready(2);
        // Roles start as Failed, so a thread that never records a role makes the checks fail.
        Role roles[2] = {Role::Failed, Role::Failed};
        std::vector<std::string> received[2];
        std::unique_ptr<QThread> threads[2];
        for (int i = 0; i < 2; ++i) {
            // QThread::create gives each start a thread with its own event loop, which spinUntil
            // turns for the Running side.
            threads[i].reset(QThread::create([&, i] {
                QtInstanceChannel channel(folder, kName);
                std::vector<std::string> mine;
                ready.arrive_and_wait();
                roles[i] = channel
                               .start({"from-" + std::to_string(i)},
                                      [&mine](const std::string& m) { mine.push_back(m); })
                               .role;
                if (roles[i] == Role::Running) {
                    // Only the running instance waits, up to 10 s, for the other's link; the
                    // handed-over one has nothing to receive.
                    spinUntil([&] { return !mine.empty(); }, 10s);
                }
                received[i] = mine;
            }));
            threads[i]->start();
        }
        for (auto& thread : threads) {
            // The 60 s limit turns a hang into a failure instead of blocking the whole run.
            ASSERT_TRUE(thread->wait(QDeadlineTimer(60000)));
        }
        // Picks whichever thread got Running. If neither did, index 1 is taken and the Running
        // check below fails.
        const int running = roles[0] == Role::Running ? 0 : 1;
        EXPECT_EQ(roles[running], Role::Running);
        EXPECT_EQ(roles[1 - running], Role::HandedOver);
        EXPECT_EQ(received[running],
                  (std::vector<std::string>{"from-" + std::to_string(1 - running)}));
        EXPECT_TRUE(received[1 - running].empty());
    }
}

TEST_F(QtInstanceChannelTest, FolderMustBeThisUsersAndClosedToOthers) {
    struct Case {
        std::string what;
        std::function<std::string(const std::string& base)> make;  // gives the folder to use
        bool usable;
        std::string reasonPart;
        bool needsRoot = false;
    };
    // A folder of ours with the given mode (chmod: mkdir's mode is cut by the umask).
    const auto withMode = [](mode_t mode) {
        return [mode](const std::string& b) {
            ::mkdir(b.c_str(), 0700);
            ::chmod(b.c_str(), mode);
            return b;
        };
    };
    // Each case makes a folder of one kind, says whether the channel may use it, and gives part of
    // the reason it must report.
    const std::vector<Case> cases = {
        {"mode 0700", withMode(0700), true, ""},
        {"mode 0755", withMode(0755), false, "mode 0755"},
        {"mode 0710", withMode(0710), false, "mode 0710"},
        {"mode 0701", withMode(0701), false, "mode 0701"},
        {"symbolic link to a good folder",
         [](const std::string& b) {
             ::mkdir((b + "-target").c_str(), 0700);
             ::symlink((b + "-target").c_str(), b.c_str());
             // The path handed back is the link itself. The expected "not a directory" shows the
             // check must not follow the link to the good folder behind it.
             return b;
         },
         false, "not a directory"},
        {"a plain file",
         [](const std::string& b) {
             ::close(::open(b.c_str(), O_CREAT | O_WRONLY, 0600));
             return b;
         },
         false, "not a directory"},
        {"missing", [](const std::string& b) { return b; }, false, "cannot use"},
        {"another user's",
         [](const std::string& b) {
             ::mkdir(b.c_str(), 0700);
             // Changing the owner to another uid needs root, which is why this case is marked
             // needsRoot.
             if (::chown(b.c_str(), kOtherUid, kOtherUid) != 0) {
                 ADD_FAILURE() << "chown: " << std::strerror(errno);
             }
             return b;
         },
         false, "belongs to uid 65534", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Root-only cases count as a failure in CI and are skipped quietly elsewhere.
        if (c.needsRoot && ::geteuid() != 0) {
            if (inCi()) {
                ADD_FAILURE() << "must run as root to play another local user";
            }
            continue;
        }
        // n++ gives every case a fresh path that no earlier case has touched.
        const std::string folder = c.make(folder_ + "/f" + std::to_string(n++));
        // checkFolder returns an empty string for a usable folder and a reason otherwise; the
        // reason is printed when this check fails.
        EXPECT_EQ(QtInstanceChannel::checkFolder(folder).empty(), c.usable)
            << QtInstanceChannel::checkFolder(folder);
        QtInstanceChannel channel(folder, kName);
        // Passes a link with a secret-looking query, which must not leave this process when the
        // folder is unusable.
        const auto outcome = channel.start({"marv://l?a=secret"}, nullptr, 200ms);
        EXPECT_EQ(outcome.role, c.usable ? Role::Running : Role::Failed);
        EXPECT_NE(outcome.reason.find(c.reasonPart), std::string::npos) << outcome.reason;
        if (!c.usable) {
            // Nothing was made in a folder that is not this user's alone.
            struct stat info {};
            // lstat does not follow links, so a failure means neither a socket file nor a lock
            // file exists at these paths.
            EXPECT_NE(::lstat((folder + "/" + kName).c_str(), &info), 0);
            EXPECT_NE(::lstat((folder + "/" + kName + ".lock").c_str(), &info), 0);
        }
    }
}

TEST_F(QtInstanceChannelTest, UserFolderIsTheRuntimeFolderOrOneOfOurOwn) {
    // Saves both variables because setenv changes the environment for the whole process; they are
    // restored at the end.
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    const char* savedTmp = std::getenv("TMPDIR");
    const std::string saved[2] = {savedRuntime ? savedRuntime : "", savedTmp ? savedTmp : ""};
    std::string error;

    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    // A usable runtime folder is returned as it is.
    EXPECT_EQ(QtInstanceChannel::userFolder("Prog", error), folder_) << error;

    // Without a runtime folder: "<name>-<uid>" in the temporary folder, made with mode 0700.
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", folder_.c_str(), 1);
    const std::string own = folder_ + "/Prog-" + std::to_string(::geteuid());
    // Expected path: "Prog-" plus the effective uid, inside TMPDIR.
    EXPECT_EQ(QtInstanceChannel::userFolder("Prog", error), own) << error;
    struct stat info {};
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    // The mask keeps the permission bits along with setuid, setgid and sticky, so the mode must be
    // exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // A second call finds the existing folder and accepts it, rather than failing because the
    // folder already exists.
    EXPECT_EQ(QtInstanceChannel::userFolder("Prog", error), own) << error;

    // One that someone else made first, open to all, is not used.
    ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
    // The same folder opened to all is refused: the result is nullopt, and error names the bad
    // mode.
    EXPECT_EQ(QtInstanceChannel::userFolder("Prog", error), std::nullopt);
    EXPECT_NE(error.find("mode 0777"), std::string::npos) << error;

    ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
    // A runtime folder that fails the check also gives nullopt, so the runtime folder gets the
    // same check.
    EXPECT_EQ(QtInstanceChannel::userFolder("Prog", error), std::nullopt);

    // A variable that was unset before, saved as an empty string, is unset again; the others get
    // their old values back.
    for (const auto& [variable, value] :
         {std::pair{"XDG_RUNTIME_DIR", saved[0]}, std::pair{"TMPDIR", saved[1]}}) {
        if (value.empty()) {
            ::unsetenv(variable);
        } else {
            ::setenv(variable, value.c_str(), 1);
        }
    }
}

// A child process that holds the channel's lock and listens on its socket as another user would
// (the socket file handed to that user, or the listener itself running as that user). It counts
// the bytes every connection brings until one starts with "Q", then reports the count.
class ForeignListener {
public:
    // Two pipes link to the child. ready tells the parent that listen() succeeded, and report
    // carries back the byte count. Each exit code from 2 to 8 marks the step at which the child
    // gave up.
    ForeignListener(const std::string& folder, bool chownSocket, bool dropToOtherUser) {
        int ready[2];
        int report[2];
        if (::pipe(ready) != 0 || ::pipe(report) != 0) {
            return;
        }
        const std::string path = folder + "/" + kName;
        const std::string lockPath = path + ".lock";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(report[0]);
            // The child takes the lock first, as a running instance would. The channel under test
            // then finds the lock held and tries to connect instead of listening.
            const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
                ::_exit(2);
            }
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::_exit(3);
            }
            // Handing the socket file to the other uid needs root; the reason expected for this
            // case names that uid.
            if (chownSocket && ::chown(path.c_str(), kOtherUid, kOtherUid) != 0) {
                ::_exit(4);
            }
            // The peer credentials a client sees are the listener's at the time of listen().
            if (dropToOtherUser && (::setgroups(0, nullptr) != 0 ||
                                    ::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
                                    ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)) {
                ::_exit(5);
            }
            // "r" is written only after listen(), so the parent's blocking read returns only once
            // connections can be queued.
            if (::listen(s, 8) != 0 || ::write(ready[1], "r", 1) != 1) {
                ::_exit(6);
            }
            // Adds up the bytes of each connection. A connection whose first chunk starts with 'Q'
            // ends the loop and is not counted.
            long total = 0;
            for (;;) {
                const int c = ::accept(s, nullptr, nullptr);
                if (c < 0) {
                    ::_exit(7);
                }
                char buffer[4096];
                long bytes = 0;
                bool quit = false;
                for (ssize_t n; (n = ::read(c, buffer, sizeof buffer)) > 0;) {
                    // Only the first chunk of a connection (bytes still 0) can mark it as the quit
                    // request.
                    quit = quit || (bytes == 0 && buffer[0] == 'Q');
                    bytes += n;
                }
                ::close(c);
                if (quit) {
                    break;
                }
                total += bytes;
            }
            // The total goes through the pipe as a raw long, which the parent reads back with the
            // same size.
            const bool ok = ::write(report[1], &total, sizeof total) == sizeof total;
            ::_exit(ok ? 0 : 8);
        }
        ::close(ready[1]);
        ::close(report[1]);
        pid_ = pid;
        char byte = 0;
        // The parent closed its own write end first, so if the child dies before writing, read
        // returns 0 and started_ stays false. It is also false when fork failed.
        started_ = pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        report_ = report[0];
        path_ = path;
    }

    // bytesReceived sets pid_ back to -1 after reaping the child, so a reaped child is never
    // signalled here.
    ~ForeignListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0) {
            ::close(report_);
        }
    }

    bool started() const { return started_; }

    // Sends "Q" on a connection of our own and returns the bytes that came before it.
    long bytesReceived() {
        // Sends the quit request; the child then writes its total and exits.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::write(fd, "Q", 1) != 1) {
            ::close(fd);
            return -1;
        }
        ::close(fd);
        long total = -1;
        // Blocks until the child reports. A short read gives -1, as does any earlier failure.
        if (::read(report_, &total, sizeof total) != sizeof total) {
            return -1;
        }
        ::waitpid(pid_, nullptr, 0);
        // Cleared so the destructor does not kill or wait for a pid that has already been reaped.
        pid_ = -1;
        return total;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    bool started_ = false;
    std::string path_;
};

TEST_F(QtInstanceChannelTest, ListenerOfAnotherUserGetsNothing) {
    REQUIRE_ROOT();
    struct Case {
        std::string what;
        bool chownSocket;
        bool dropToOtherUser;
        std::string reasonPart;
    };
    // In "both", the expected reason is the socket owner's uid, so the socket file's owner is
    // judged before the listener's credentials.
    const std::vector<Case> cases = {
        {"socket file of another user", true, false, "belongs to uid 65534"},
        {"listener running as another user", false, true, "runs as uid 65534"},
        {"both", true, true, "belongs to uid 65534"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = folder_ + "/u" + std::to_string(n++);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ForeignListener listener(folder, c.chownSocket, c.dropToOtherUser);
        ASSERT_TRUE(listener.started());

        QtInstanceChannel channel(folder, kName);
        // The link carries token-like values; with a foreign listener, start must fail within the
        // 2 s limit.
        const auto outcome =
            channel.start({"marv://l?a=access-token&b=refresh-token&c=m&d=e"}, nullptr, 2s);
        EXPECT_EQ(outcome.role, Role::Failed);
        EXPECT_NE(outcome.reason.find(c.reasonPart), std::string::npos) << outcome.reason;
        // 0 means the listener got connections with no bytes, or none at all; -1 would mean the
        // listener itself failed.
        EXPECT_EQ(listener.bytesReceived(), 0);
    }
}

}  // namespace
}  // namespace marv::platform::qt
