/*
 * Stands in for desktop services. openUrl records each URL in call order and returns whatever
 * setOpens last set, which is true by default. terminate only counts its calls. Each method takes
 * the mutex, so the fake can be called and read from different threads.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/DesktopServices.h"

namespace marv::fakes {

// Desktop services that record opened URLs and terminations; openUrl answers as scripted.
class FakeDesktopServices : public platform::DesktopServices {
public:
    void setOpens(bool opens) {
        std::lock_guard lock(mutex_);
        opens_ = opens;
    }
    bool openUrl(const std::string& url) override {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
        return opens_;
    }
    void terminate() override {
        std::lock_guard lock(mutex_);
        ++terminations_;
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    int terminations() const {
        std::lock_guard lock(mutex_);
        return terminations_;
    }

private:
    mutable std::mutex mutex_;
    bool opens_ = true;
    std::vector<std::string> urls_;
    int terminations_ = 0;
};

}  // namespace marv::fakes
