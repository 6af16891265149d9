#pragma once

#include "rtc/PeerConnection.h"
#include "rtc/SharedSet.h"

namespace marv::rtc {

// The peer connections of a conference: set semantics, values() a snapshot.
class ConnectionCollection : public SharedSet<PeerConnection> {};

}  // namespace marv::rtc
