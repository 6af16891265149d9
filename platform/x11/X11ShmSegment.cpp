#include "platform/x11/X11ShmSegment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/X11ErrorTrap.h"

namespace marv::platform::x11 {

std::shared_ptr<X11ShmSegment> X11ShmSegment::create(std::shared_ptr<X11Connection> connection,
                                                     std::size_t size) {
    Display* display = connection->display();
    std::shared_ptr<X11ShmSegment> segment(new X11ShmSegment(std::move(connection), size));
    segment->info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment->info_.shmid < 0) {
        return nullptr;
    }
    void* address = shmat(segment->info_.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(segment->info_.shmid, IPC_RMID, nullptr);
        segment->info_.shmid = -1;
        return nullptr;
    }
    segment->info_.shmaddr = static_cast<char*>(address);
    segment->info_.readOnly = False;
    {
        X11ErrorTrap trap(display);
        XShmAttach(display, &segment->info_);
        segment->attached_ = trap.ok();
    }
    // Both sides hold it now (or the server refused it); either way nobody else needs the id.
    shmctl(segment->info_.shmid, IPC_RMID, nullptr);
    if (!segment->attached_) {
        return nullptr;
    }
    return segment;
}

X11ShmSegment::~X11ShmSegment() {
    if (attached_) {
        auto lock = connection_->lock();
        X11ErrorTrap trap(connection_->display());
        XShmDetach(connection_->display(), &info_);
    }
    if (info_.shmaddr) {
        shmdt(info_.shmaddr);
    }
}

}  // namespace marv::platform::x11
