/*
 * Checks what the console log provider writes to its file: which levels reach it, appending,
 * following the XDG documents folder, and failures reported on standard output. The fixture gives
 * each case its own HOME and restores the environment afterwards.
 */
#include "backend/ConsoleLogProvider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rtc/Log.h"

namespace marv::backend {
namespace {

namespace fs = std::filesystem;

// Points HOME and XDG_CONFIG_HOME at a fresh folder for each case and restores them afterwards.
class ConsoleLogProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // Keeps an unset variable distinct from an empty one, so TearDown can unset it again
            // rather than set it to empty.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        prepareHome();
    }

    void prepareHome() {
        // Process id and test name keep concurrent runs and successive cases apart; removing first
        // clears what an aborted run left behind.
        home_ = fs::temp_directory_path() /
                ("marv-log-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "Documents");
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }

    void TearDown() override {
        // Dropping providers before anything else keeps a provider installed by one case from
        // receiving later cases' log calls.
        rtc::Log::removeProviders();
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        fs::remove_all(home_);
    }

    std::string fileText(const fs::path& folder) {
        // A missing file yields an empty string, since streaming a closed file's buffer inserts
        // nothing.
        std::ifstream in(folder / "MarvollipeskaLog.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ConsoleLogProviderTest, AppendsOneLinePerEventAtInfoAndAbove) {
    rtc::Log::setProvider(std::make_shared<ConsoleLogProvider>());
    rtc::Log::verbose("tag", "verbose");
    rtc::Log::debug("tag", "debug");
    rtc::Log::info("tag", "a");
    rtc::Log::warn("tag", "b");
    rtc::Log::error("tag", "");
    rtc::Log::write(rtc::LogLevel::Fatal, "tag", "caf\xc3\xa9 \xe2\x82\xac\nsecond");
    // Verbose and debug are dropped, the empty error becomes an empty line, and the fatal
    // message's bytes and embedded newline are kept as written.
    EXPECT_EQ(fileText(home_ / "Documents"), "a\nb\n\ncaf\xc3\xa9 \xe2\x82\xac\nsecond\n");
}

TEST_F(ConsoleLogProviderTest, AppendsToAnExistingFile) {
    // The existing line must survive, so the file is appended to, not truncated.
    std::ofstream(home_ / "Documents" / "MarvollipeskaLog.txt") << "kept\n";
    ConsoleLogProvider::appendLine("a");
    ConsoleLogProvider::appendLine("b");
    EXPECT_EQ(fileText(home_ / "Documents"), "kept\na\nb\n");
}

TEST_F(ConsoleLogProviderTest, FollowsTheXdgDocumentsFolder) {
    fs::create_directories(home_ / "config");
    fs::create_directories(home_ / "Dokumente");
    // $HOME in the value must resolve against the temporary HOME set by the fixture.
    std::ofstream(home_ / "config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ConsoleLogProvider::appendLine("x");
    EXPECT_EQ(fileText(home_ / "Dokumente"), "x\n");
}

TEST_F(ConsoleLogProviderTest, ReportsFailuresOnStandardOutputWithoutStopping) {
    struct Case {
        std::function<void()> arrange;
        std::string output;
    };
    const std::vector<Case> cases = {
        {[] { ::unsetenv("HOME"); }, "Unable to open file\n"},
        {[this] { fs::remove_all(home_ / "Documents"); }, "write failure\n"},
    };
    // Each case starts from a fresh home: no HOME gives the open failure, a missing Documents
    // folder the write failure, and appendLine returns either way.
    for (const Case& c : cases) {
        prepareHome();
        c.arrange();
        ::testing::internal::CaptureStdout();
        ConsoleLogProvider::appendLine("lost");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    }
}

}  // namespace
}  // namespace marv::backend
