// The local stand-in of the meeting platform. Prints, one per line as "name: value", where it
// listens, the certificate authority to trust, the realtime endpoint, the TURN host to use (a
// loopback one: the stand-in has no TURN server), the viewer page (with the run's key) and the
// application's launch link, then "ready"; afterwards "api: <method> <path>" for every back-end
// call. Commands on standard input (one per line), for tests that inject faults:
//   reply <path> <status>   the back end answers <path> with <status> (200: the good reply again)
//   restart-conference      the conference server forgets every client
//   clients                 prints "clients: <n>", the clients the conference server knows
//   drop-realtime           the realtime server drops the application's sockets (resumable)
//   realtime-upgrades       prints "realtime-upgrades: <application upgrades> <of them resumes>"
//   quit
// Runs until "quit", SIGINT or SIGTERM.
#include <QCoreApplication>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "tools/localplatform/LocalPlatform.h"

using marv::tools::LocalPlatform;

namespace {

// Lines come from the command thread and the server's connection threads.
std::mutex outputMutex;
void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

void usage() {
    std::cerr
        << "usage: local-platform [--meeting ID] [--mode N] [--out-dir DIR] [--viewer-dir DIR]\n"
           "  --meeting   meeting identifier (letters, digits, '-', '_'; default demo)\n"
           "  --mode      signalling mode of the launch link and the viewer page: 5 (default) or "
           "15\n"
           "  --out-dir   where ca.pem, server.pem and viewer-key are written, a folder of this "
           "user that\n"
           "              others may not enter (default: a new temporary folder)\n";
}

bool isPlainName(const std::string& text) {
    if (text.empty() || text.size() > 64) {
        return false;
    }
    for (unsigned char c : text) {
        if (!std::isalnum(c) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The folder holds the run's key: it must be this user's, closed to everyone else.
void checkPrivateFolder(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        throw std::runtime_error(folder +
                                 " is not a folder of this user that others may not enter (mode "
                                 "0700)");
    }
}

// Runs on: the command thread.
void runCommand(LocalPlatform& platform, const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "reply") {
        std::string path;
        int status = 0;
        if (words >> path >> status && status >= 100 && status <= 599) {
            if (status == 200) {
                platform.backend().setReply(path, platform.goodReply(path));
            } else {
                platform.backend().setReply(
                    path, marv::servers::LoopbackResponse::text("injected failure", status));
            }
            say("done: " + line);
            return;
        }
    } else if (command == "restart-conference") {
        platform.restartConferenceServer();
        say("done: " + line);
        return;
    } else if (command == "clients") {
        say("clients: " + std::to_string(platform.bayeux().clientCount()));
        return;
    } else if (command == "drop-realtime") {
        platform.dropApplicationRealtime();
        say("done: " + line);
        return;
    } else if (command == "realtime-upgrades") {
        const auto [upgrades, resumes] = platform.applicationRealtimeUpgrades();
        say("realtime-upgrades: " + std::to_string(upgrades) + " " + std::to_string(resumes));
        return;
    } else if (command == "quit") {
        ::kill(::getpid(), SIGTERM);
        return;
    }
    say("unknown command: " + line);
}

}  // namespace

int main(int argc, char** argv) {
    std::string meeting = "demo";
    int mode = 5;
    std::string outDir;
    std::string viewerDir = MARV_VIEWER_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--meeting" && isPlainName(value)) {
            meeting = value;
        } else if (arg == "--mode" && (value == "5" || value == "15")) {
            mode = std::stoi(value);
        } else if (arg == "--out-dir") {
            outDir = value;
        } else if (arg == "--viewer-dir") {
            viewerDir = value;
        } else {
            usage();
            return 2;
        }
    }

    // Qt's socket and TLS machinery (the realtime server's worker thread) needs the application
    // object; its event loop is never run on this thread.
    QCoreApplication app(argc, argv);

    // Signals are taken by sigwait below only; every thread made from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        if (outDir.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "marv-platform.XXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
                throw std::runtime_error("cannot make a temporary folder");
            }
            outDir = pattern;
        }
        if (::mkdir(outDir.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make " + outDir);
        }
        checkPrivateFolder(outDir);

        LocalPlatform::Options options;
        options.viewerDir = viewerDir;
        options.realtimeSdkBundle = MARV_REALTIME_SDK_BUNDLE;
        options.onBackendCall = [](const std::string& call, bool authorized) {
            say("api: " + call + (authorized ? "" : " (unauthorized)"));
        };
        LocalPlatform platform(options);
        const auto caFile = std::filesystem::path(outDir) / "ca.pem";
        const auto serverFile = std::filesystem::path(outDir) / "server.pem";
        writeFile(caFile, platform.certificate().caCertificatePem());
        writeFile(serverFile, platform.certificate().serverCertificatePem());
        writeFile(std::filesystem::path(outDir) / "viewer-key", platform.viewerKey() + "\n");

        std::ostringstream banner;
        banner << "origin: " << platform.origin() << "\n"
               << "ca-file: " << caFile.string() << "\n"
               << "server-cert-file: " << serverFile.string() << "\n"
               << "conference: " << LocalPlatform::conferenceChannel(meeting) << "\n"
               << "realtime: " << platform.realtimeEndpoint() << "\n"
               << "turn-host: 127.0.0.1\n"
               << "viewer: " << platform.viewerUrl(meeting, mode) << "\n"
               << "link: " << platform.launchLink(meeting, mode) << "\n"
               << "ready";
        say(banner.str());

        // Detached: it may sit in a read of a terminal when the process ends.
        std::thread([&platform] {
            std::string line;
            while (std::getline(std::cin, line)) {
                runCommand(platform, line);
            }
        }).detach();

        int signal = 0;
        sigwait(&stopSignals, &signal);
        say("stopping");
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::cerr << "local-platform: " << e.what() << std::endl;
        return 1;
    }
}
