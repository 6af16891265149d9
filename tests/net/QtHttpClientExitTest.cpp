#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "net/HttpClient.h"
#include "net/QtHttpClient.h"

namespace marv::net {
namespace {

// How many of this process's threads carry that name (from /proc).
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            ++count;
        }
    }
    return count;
}

// Waits until that many of this process's threads carry the name; the count reached or not.
bool threadsNamedBecome(const std::string& name, int expected) {
    // A thread names itself once it runs, and leaves /proc a little after it has been joined.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threadsNamed(name) != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return threadsNamed(name) == expected;
}

// The installed client lives for the whole process. Its worker must be gone by the time the
// application object is, before the exit handlers tear down the Qt globals its event loop uses.
TEST(QtHttpClientExitTest, InstalledClientsWorkerEndsWithTheApplicationObject) {
    int argc = 1;
    char name[] = "net_qt_http_client_exit_test";
    char* argv[] = {name, nullptr};
    {
        QCoreApplication app(argc, argv);
        HttpClient::install(std::make_shared<QtHttpClient>());
        ASSERT_TRUE(threadsNamedBecome("HttpWorker", 1));
    }
    EXPECT_TRUE(threadsNamedBecome("HttpWorker", 0));

    // A request after that still completes, as a transport error.
    bool completed = false;
    HttpClient::shared()->send(HttpRequest{}, [&](const HttpResponse& response) {
        completed = true;
        EXPECT_EQ(response.outcome, HttpResponse::Outcome::TransportError);
    });
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace marv::net
