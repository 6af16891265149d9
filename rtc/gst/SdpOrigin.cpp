/*
 * Rewrites an SDP line by line, splitting on '\n' and keeping any '\r'. Only the origin line
 * changes.
 */
#include "rtc/gst/SdpOrigin.h"

#include <sstream>

namespace marv::rtc::gst {

std::string rewriteOrigin(const std::string& sdp) {
    std::string out;
    out.reserve(sdp.size() + 16);
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        const bool last = end == std::string::npos;
        std::string line = sdp.substr(start, last ? std::string::npos : end - start);
        if (line.starts_with("o=")) {
            const bool cr = !line.empty() && line.back() == '\r';
            if (cr) {
                line.pop_back();
            }
            std::istringstream fields(line.substr(2));
            std::string user, id, version, net, addrType, address;
            if (fields >> user >> id >> version >> net >> addrType >> address) {
                line = "o=" + user + " " + id + " " + version + " IN IP4 127.0.0.1";
            }
            if (cr) {
                line += '\r';
            }
        }
        out += line;
        // Text after the last newline gets no newline added, so the input's ending is kept.
        if (last) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace marv::rtc::gst
