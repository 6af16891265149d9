#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace marv::rtc {

// A thread-safe set of shared objects kept in insertion order: add ignores a member that is
// present, remove ignores one that is absent, and values() is a snapshot that later changes do
// not touch (callers iterate it while handlers add or remove members).
template <typename T>
class SharedSet {
public:
    bool add(const std::shared_ptr<T>& item) {
        std::lock_guard lock(mutex_);
        if (!item || std::find(items_.begin(), items_.end(), item) != items_.end()) {
            return false;
        }
        items_.push_back(item);
        return true;
    }

    bool remove(const std::shared_ptr<T>& item) {
        std::lock_guard lock(mutex_);
        auto it = std::find(items_.begin(), items_.end(), item);
        if (it == items_.end()) {
            return false;
        }
        items_.erase(it);
        return true;
    }

    bool contains(const std::shared_ptr<T>& item) const {
        std::lock_guard lock(mutex_);
        return std::find(items_.begin(), items_.end(), item) != items_.end();
    }

    std::vector<std::shared_ptr<T>> values() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<T>> items_;
};

}  // namespace marv::rtc
