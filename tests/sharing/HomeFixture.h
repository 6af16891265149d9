/*
 * Gives each test its own home folder under the system temp directory, with a user-dirs.dirs file
 * that points the Documents folder at a Papers subfolder, and installs a manual main queue. SetUp
 * saves HOME and XDG_CONFIG_HOME before overriding them, and TearDown restores each saved value
 * and then removes the whole folder. Tests therefore see only the files that the code under test
 * creates in documents_.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fakes/ManualMainQueue.h"

namespace marv::sharing {

namespace fs = std::filesystem;

// A private home folder whose user-dirs.dirs names the Documents folder, so that the test sees
// exactly which files the media objects create there.
class HomeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // A random suffix keeps repeated or concurrent runs from sharing one home, which would mix
        // the files that each run finds in Documents.
        home_ = fs::temp_directory_path() / ("marv-home-" + std::to_string(random()));
        documents_ = home_ / "Papers";
        fs::create_directories(documents_);
        fs::create_directories(home_ / ".config");
        std::ofstream(home_ / ".config" / "user-dirs.dirs")
            << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
        saveEnv("HOME");
        saveEnv("XDG_CONFIG_HOME");
        setenv("HOME", home_.c_str(), 1);
        // XDG_CONFIG_HOME is cleared so the configuration is looked up under $HOME/.config, where
        // the fixture wrote user-dirs.dirs.
        unsetenv("XDG_CONFIG_HOME");
        queue_ = std::make_shared<fakes::ManualMainQueue>();
        platform::MainQueue::install(queue_);
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    bool documentsEmpty() const { return fs::is_empty(documents_); }

    fs::path home_;
    fs::path documents_;
    std::shared_ptr<fakes::ManualMainQueue> queue_;

private:
    // An unset variable is recorded as nullopt rather than as an empty text, so TearDown unsets it
    // instead of setting it to an empty value.
    void saveEnv(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace marv::sharing
