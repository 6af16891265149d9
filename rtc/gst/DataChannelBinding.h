#pragma once

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <vector>

#include "rtc/DataChannel.h"
#include "rtc/PeerConnection.h"
#include "rtc/gst/ConnectionStateMachine.h"
#include "rtc/gst/EventQueue.h"

namespace marv::rtc::gst {

// The data channels of one connection bound to webrtcbin's: each rtc::DataChannel gets our own
// webrtcbin channel of its label and, once the peer opens one of the same label, the peer's too.
// A send goes out on our channel, or on the peer's while ours is not open. Opens, closes and
// received messages are forwarded to the queue in signal order, so messages keep their order
// with the open and close around them; a peer that closes every channel of a Connected
// connection is leaving, and the connection counts as closed by the peer.
//
// Ownership: belongs to the connection (the owner, held weakly, as for ConnectionStateMachine);
// holds references on the webrtcbin channels; its signal handlers hold it weakly.
// Runs on: a media-stack thread (the queue's: channel states and received messages).
class DataChannelBinding : public std::enable_shared_from_this<DataChannelBinding> {
public:
    DataChannelBinding(EventQueue& queue, std::vector<std::shared_ptr<DataChannel>> channels,
                       std::shared_ptr<ConnectionStateMachine> machine);

    void attach(std::weak_ptr<PeerConnection> owner);

    // Creates our own webrtcbin channel for every channel; only possible before the pipeline
    // plays.
    void createOwn(GstElement* webrtc);
    // On webrtcbin's thread, as the peer's channel appears (a message may follow at once, so the
    // handlers are connected there): bound when one of ours has its label, otherwise ignored.
    void bindRemote(GObject* gstChannel);

    void setStates(DataChannelState state);
    // Closes every open webrtcbin channel, which tells the peer over SCTP.
    void closeOpen();
    // After the transport stopped: no channel counts as open any more.
    void markClosed();

private:
    struct GstChannel;
    struct Binding;

    void bind(const std::shared_ptr<DataChannel>& channel, GObject* gstChannel);
    std::shared_ptr<Binding> bindingFor(const std::shared_ptr<DataChannel>& channel) const;
    std::vector<std::shared_ptr<Binding>> bindings() const;
    bool send(const std::shared_ptr<DataChannel>& channel, const DataChannelMessage& message);
    // Runs `work` on the queue with the owner held; dropped once the owner is gone.
    void post(std::function<void(DataChannelBinding&)> work);
    void opened(const std::shared_ptr<DataChannel>& channel);
    void closed(const std::shared_ptr<DataChannel>& channel);

    EventQueue& queue_;
    const std::vector<std::shared_ptr<DataChannel>> channels_;
    const std::shared_ptr<ConnectionStateMachine> machine_;
    std::weak_ptr<PeerConnection> owner_;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Binding>> bindings_;
};

}  // namespace marv::rtc::gst
