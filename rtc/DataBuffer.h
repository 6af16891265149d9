#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace marv::rtc {

// A window (offset, length) onto a byte vector that is shared, never copied: copies of a
// DataBuffer, and buffers cut from it, all refer to the same bytes. The bytes are read-only once
// wrapped, so a buffer may be read from several threads at once.
class DataBuffer {
public:
    using Bytes = std::vector<std::uint8_t>;
    using BytesPtr = std::shared_ptr<const Bytes>;

    DataBuffer() = default;
    // Wraps the whole vector.
    explicit DataBuffer(BytesPtr bytes);
    // Wraps length bytes from offset. Throws std::out_of_range when the window does not lie
    // inside the vector.
    DataBuffer(BytesPtr bytes, std::size_t offset, std::size_t length);

    // Takes the vector over (moved, not copied) and wraps all of it.
    static DataBuffer take(Bytes&& bytes);
    // A new zero-filled buffer of the given length.
    static DataBuffer allocate(std::size_t length);

    const std::uint8_t* data() const;
    std::size_t length() const { return length_; }
    std::size_t offset() const { return offset_; }
    bool empty() const { return length_ == 0; }
    std::span<const std::uint8_t> span() const { return {data(), length_}; }

    // The shared vector behind the window (null for an empty default buffer).
    const BytesPtr& storage() const { return bytes_; }

    // A window inside this one, sharing its bytes. Throws std::out_of_range when it does not fit.
    DataBuffer subset(std::size_t offset, std::size_t length) const;

private:
    BytesPtr bytes_;
    std::size_t offset_ = 0;
    std::size_t length_ = 0;
};

}  // namespace marv::rtc
