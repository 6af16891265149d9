#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace marv::rtc {

// Keeps the byte vectors of whole pictures for the next picture, so a stream of frames of one
// size stops allocating, zero-filling and page-faulting megabytes per frame. A vector handed out
// comes back by itself when its last shared_ptr is dropped, on whatever thread that happens; at
// most `maxKept` vectors wait for reuse, the rest are freed. The pool may be destroyed while its
// vectors are still in use: they are then freed when dropped. Safe from several threads.
class FrameBufferPool {
public:
    static constexpr std::size_t kDefaultMaxKept = 4;

    explicit FrameBufferPool(std::size_t maxKept = kDefaultMaxKept);
    ~FrameBufferPool();

    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;

    // A vector of exactly `size` bytes, which nobody else holds. Its contents are whatever an
    // earlier picture left (zeros when it is new): the caller writes every byte it hands on.
    std::shared_ptr<std::vector<std::uint8_t>> acquire(std::size_t size);

    // Vectors waiting for reuse.
    std::size_t kept() const;

private:
    struct Shelf;
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace marv::rtc
