#pragma once

#include <memory>
#include <vector>

#include "rtc/PeerConnection.h"

namespace marv::rtc {

// Makes peer connections. The program entry installs the webrtcbin factory; unit tests install
// fakes.
class PeerConnectionFactory {
public:
    virtual ~PeerConnectionFactory() = default;
    virtual std::shared_ptr<PeerConnection> create(std::vector<std::shared_ptr<Stream>> streams) = 0;

    // Throws std::logic_error when none is installed.
    static std::shared_ptr<PeerConnectionFactory> get();
    static void install(std::shared_ptr<PeerConnectionFactory> factory);
};

}  // namespace marv::rtc
