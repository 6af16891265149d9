// Frames from the realtime server, as the client reads them: the first byte picks the framing
// (MessagePack or JSON), the rest is the frame. A frame that decodes is read as a protocol
// message, its presence items go through a presence set with a sync, and the tree is encoded and
// decoded again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "realtime/FrameCodec.h"
#include "realtime/PresenceMap.h"
#include "realtime/ProtocolMessage.h"

using marv::realtime::ClientOptions;
using marv::realtime::FrameCodec;
using marv::realtime::PresenceAction;
using marv::realtime::PresenceMap;
using marv::realtime::ProtocolMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto format =
        (data[0] & 1) != 0 ? ClientOptions::Format::Json : ClientOptions::Format::MessagePack;
    const std::span<const std::uint8_t> frame(data + 1, size - 1);
    const auto tree = FrameCodec::decode(frame, format);
    if (!tree) {
        return 0;
    }
    const auto message = ProtocolMessage::fromJson(*tree);
    if (message) {
        PresenceMap members;
        members.startSync();
        for (const auto& item : message->presence) {
            if (item.action == PresenceAction::Leave) {
                members.remove(item);
            } else {
                members.put(item);
            }
        }
        members.endSync();
        members.members();
    }
    const auto again = FrameCodec::encode(*tree, ClientOptions::Format::MessagePack);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(again.data());
    if (again.size() <= FrameCodec::maxFrameBytes &&
        !FrameCodec::decode({bytes, again.size()}, ClientOptions::Format::MessagePack)) {
        // Whatever we decoded, we can write and read back.
        __builtin_trap();
    }
    return 0;
}
