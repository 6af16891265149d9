#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include "rtc/IceServer.h"

// ICE set-up of a webrtcbin: the local addresses its libnice agent gathers on, and the STUN and
// TURN servers in webrtcbin's URL form. Called while the connection is built or configured.
namespace marv::rtc::gst {

// The webrtcbin form of one ICE server entry: stun://host:port, or turn(s)://user:pass@host:port
// with the credentials URL-escaped (webrtcbin parses the user info as a URI).
std::string toWebrtcbinUrl(const IceServer& server);

// Adds 127.0.0.1 (libnice skips loopback unless told) and, unless loopbackOnly, every local
// address; turns UPnP off.
void configureIceAgent(GstElement* webrtc, bool loopbackOnly);

// The first STUN entry becomes webrtcbin's STUN server, every TURN entry is added; entries of
// another scheme are logged and skipped.
void applyIceServers(GstElement* webrtc, const std::vector<IceServer>& servers);

}  // namespace marv::rtc::gst
