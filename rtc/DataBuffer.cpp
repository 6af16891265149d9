/*
 * Makes shared byte windows: the constructors check a window against the vector's size, take and
 * allocate wrap a new vector whole, and subset cuts a narrower window over the same storage by
 * adding offsets.
 */
#include "rtc/DataBuffer.h"

#include <stdexcept>
#include <string>

#include "rtc/MediaTexts.h"

namespace marv::rtc {

namespace {

// data() points here when there is no storage, so span() never receives a null pointer.
const std::uint8_t kNoBytes = 0;

}  // namespace

DataBuffer::DataBuffer(BytesPtr bytes)
    : bytes_(std::move(bytes)), offset_(0), length_(bytes_ ? bytes_->size() : 0) {}

DataBuffer::DataBuffer(BytesPtr bytes, std::size_t offset, std::size_t length)
    : bytes_(std::move(bytes)), offset_(offset), length_(length) {
    std::size_t size = bytes_ ? bytes_->size() : 0;
    // Written so that offset + length cannot overflow.
    if (offset > size || length > size - offset) {
        throw std::out_of_range(std::string(MediaTexts::kBufferWindowOutside));
    }
}

DataBuffer DataBuffer::take(Bytes&& bytes) {
    return DataBuffer(std::make_shared<const Bytes>(std::move(bytes)));
}

DataBuffer DataBuffer::allocate(std::size_t length) {
    return DataBuffer(std::make_shared<const Bytes>(length, std::uint8_t{0}));
}

const std::uint8_t* DataBuffer::data() const {
    if (!bytes_ || bytes_->empty()) {
        return &kNoBytes;
    }
    return bytes_->data() + offset_;
}

DataBuffer DataBuffer::subset(std::size_t offset, std::size_t length) const {
    if (offset > length_ || length > length_ - offset) {
        throw std::out_of_range(std::string(MediaTexts::kBufferSubsetOutside));
    }
    // Offsets add up: a window at 10 of length 20, cut at (5, 15), becomes offset 15 length 15,
    // while (5, 16) throws.
    return DataBuffer(bytes_, offset_ + offset, length);
}

}  // namespace marv::rtc
