/*
 * A Stream of the Data kind holding a shared data channel, which stays alive at least as long as
 * the stream.
 */
#pragma once

#include <memory>

#include "rtc/Stream.h"

namespace marv::rtc {

class DataChannel;

class DataStream : public Stream {
public:
    explicit DataStream(std::shared_ptr<DataChannel> channel) : channel_(std::move(channel)) {}
    Kind kind() const override { return Kind::Data; }
    const std::shared_ptr<DataChannel>& channel() const { return channel_; }

private:
    std::shared_ptr<DataChannel> channel_;
};

}  // namespace marv::rtc
