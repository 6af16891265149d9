#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/x11/X11Connection.h"

namespace marv::platform::x11 {

// A System V shared-memory segment attached to the X server, into which XShmGetImage writes
// without a copy through the socket. The segment is marked for removal as soon as both sides
// have attached it, so it cannot leak past the process even on a crash. The segment keeps its
// connection alive: images handed out by the window server hold the segment they point into.
class X11ShmSegment {
public:
    // Null when shared memory is not available (no extension, a remote display, no memory). The
    // caller holds the connection's lock.
    static std::shared_ptr<X11ShmSegment> create(std::shared_ptr<X11Connection> connection,
                                                 std::size_t size);
    ~X11ShmSegment();

    X11ShmSegment(const X11ShmSegment&) = delete;
    X11ShmSegment& operator=(const X11ShmSegment&) = delete;

    XShmSegmentInfo* info() { return &info_; }
    std::uint8_t* data() const { return reinterpret_cast<std::uint8_t*>(info_.shmaddr); }
    std::size_t size() const { return size_; }

private:
    X11ShmSegment(std::shared_ptr<X11Connection> connection, std::size_t size)
        : connection_(std::move(connection)), size_(size) {}

    std::shared_ptr<X11Connection> connection_;
    XShmSegmentInfo info_{};
    std::size_t size_;
    bool attached_ = false;
};

}  // namespace marv::platform::x11
