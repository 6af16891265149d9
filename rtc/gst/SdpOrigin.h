#pragma once

#include <string>

namespace marv::rtc::gst {

// Rewrites the address of the SDP origin line to 127.0.0.1 and leaves every other line, and the
// line ends, as they are. Peers compare only the session identifier and version of that line.
std::string rewriteOrigin(const std::string& sdp);

}  // namespace marv::rtc::gst
