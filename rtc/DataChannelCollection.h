#pragma once

#include "rtc/DataChannel.h"
#include "rtc/SharedSet.h"

namespace marv::rtc {

// The data channels of a service: set semantics, values() a snapshot.
class DataChannelCollection : public SharedSet<DataChannel> {};

}  // namespace marv::rtc
