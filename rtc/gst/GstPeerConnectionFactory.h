#pragma once

#include "rtc/PeerConnectionFactory.h"
#include "rtc/gst/GstPeerConnection.h"

namespace marv::rtc::gst {

// Makes GstPeerConnections; initialises GStreamer once, on first construction.
class GstPeerConnectionFactory : public PeerConnectionFactory {
public:
    explicit GstPeerConnectionFactory(GstPeerConnection::Options options = {});
    std::shared_ptr<PeerConnection> create(std::vector<std::shared_ptr<Stream>> streams) override;

private:
    GstPeerConnection::Options options_;
};

}  // namespace marv::rtc::gst
