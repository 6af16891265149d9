/*
 * Holds the local and remote media a video stream was built with, and reports its kind as video.
 */
#pragma once

#include <memory>

#include "rtc/Stream.h"

namespace marv::rtc {

class LocalMedia;
class RemoteMedia;

class VideoStream : public Stream {
public:
    // Both pointers are moved in and kept as given; the accessors return references to them.
    VideoStream(std::shared_ptr<LocalMedia> local, std::shared_ptr<RemoteMedia> remote)
        : local_(std::move(local)), remote_(std::move(remote)) {}
    Kind kind() const override { return Kind::Video; }
    const std::shared_ptr<LocalMedia>& localMedia() const { return local_; }
    const std::shared_ptr<RemoteMedia>& remoteMedia() const { return remote_; }

private:
    std::shared_ptr<LocalMedia> local_;
    std::shared_ptr<RemoteMedia> remote_;
};

}  // namespace marv::rtc
