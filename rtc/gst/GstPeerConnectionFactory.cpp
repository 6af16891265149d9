/*
 * Calls gst_init at most once per process, on the first factory constructed, and makes connections
 * that all share that factory's options.
 */
#include "rtc/gst/GstPeerConnectionFactory.h"

#include <gst/gst.h>

#include <mutex>

namespace marv::rtc::gst {

GstPeerConnectionFactory::GstPeerConnectionFactory(GstPeerConnection::Options options)
    : options_(options) {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::shared_ptr<PeerConnection> GstPeerConnectionFactory::create(
    std::vector<std::shared_ptr<Stream>> streams) {
    return GstPeerConnection::create(std::move(streams), options_);
}

}  // namespace marv::rtc::gst
