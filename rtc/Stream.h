#pragma once

#include <memory>

namespace marv::rtc {

class LocalMedia;
class RemoteMedia;
class DataChannel;

// A stream of a peer connection, in the order the connection is made from. Audio and video
// streams carry a local media (what is sent; may be null or have that kind disabled) and a remote
// media (where received media is decoded); a data stream carries one data channel.
class Stream {
public:
    enum class Kind { Audio, Video, Data };
    virtual ~Stream() = default;
    virtual Kind kind() const = 0;
};

}  // namespace marv::rtc
