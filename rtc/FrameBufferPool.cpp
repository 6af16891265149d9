#include "rtc/FrameBufferPool.h"

#include <mutex>

namespace marv::rtc {

struct FrameBufferPool::Shelf {
    // Room for every kept vector up front: the deleter must not allocate (it may run in a
    // destructor, where a throw would end the process).
    explicit Shelf(std::size_t maxKept) : maxKept(maxKept) { free.reserve(maxKept); }

    const std::size_t maxKept;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free;
};

FrameBufferPool::FrameBufferPool(std::size_t maxKept) : shelf_(std::make_shared<Shelf>(maxKept)) {}

FrameBufferPool::~FrameBufferPool() = default;

std::shared_ptr<std::vector<std::uint8_t>> FrameBufferPool::acquire(std::size_t size) {
    std::unique_ptr<std::vector<std::uint8_t>> bytes;
    {
        std::lock_guard lock(shelf_->mutex);
        auto& free = shelf_->free;
        // One of the right size first: pictures of a stream rarely change size, and a vector
        // of another size would be reallocated or zero-filled in part.
        for (auto it = free.begin(); it != free.end(); ++it) {
            if ((*it)->size() == size) {
                bytes = std::move(*it);
                free.erase(it);
                break;
            }
        }
        if (!bytes && !free.empty()) {
            bytes = std::move(free.back());
            free.pop_back();
        }
    }
    if (!bytes) {
        bytes = std::make_unique<std::vector<std::uint8_t>>();
    }
    bytes->resize(size);
    // The deleter holds the shelf weakly: a pool that is gone no longer takes vectors back.
    std::weak_ptr<Shelf> weakShelf = shelf_;
    return std::shared_ptr<std::vector<std::uint8_t>>(
        bytes.release(), [weakShelf](std::vector<std::uint8_t>* raw) {
            std::unique_ptr<std::vector<std::uint8_t>> returned(raw);
            if (auto shelf = weakShelf.lock()) {
                std::lock_guard lock(shelf->mutex);
                if (shelf->free.size() < shelf->maxKept) {
                    shelf->free.push_back(std::move(returned));
                }
            }
            // Not kept: freed here, outside the lock.
        });
}

std::size_t FrameBufferPool::kept() const {
    std::lock_guard lock(shelf_->mutex);
    return shelf_->free.size();
}

}  // namespace marv::rtc
