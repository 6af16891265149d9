/*
 * Turns ICE server entries into the URL form webrtcbin accepts and configures the libnice agent
 * inside webrtcbin. configureIceAgent runs once while a connection is built; applyIceServers runs
 * whenever the servers are set. Unusable entries are logged and skipped rather than failing.
 */
#include "rtc/gst/IceSetup.h"

#include <nice/agent.h>
#include <nice/interfaces.h>

#include "rtc/ConnectionTexts.h"
#include "rtc/Log.h"

namespace marv::rtc::gst {

std::string toWebrtcbinUrl(const IceServer& server) {
    const std::string url = server.url;
    const auto colon = url.find(':');
    if (colon == std::string::npos) {
        return {};
    }
    const std::string scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 1);
    while (rest.starts_with("/")) {
        rest.erase(0, 1);
    }
    if (scheme == "stun" || scheme == "stuns") {
        // webrtcbin reaches STUN over UDP only; the transport parameter is not part of its form.
        rest = rest.substr(0, rest.find('?'));
        return scheme + "://" + rest;
    }
    if (scheme == "turn" || scheme == "turns") {
        auto escape = [](const std::string& text) {
            gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
            std::string out = escaped ? escaped : "";
            g_free(escaped);
            return out;
        };
        return scheme + "://" + escape(server.username) + ":" + escape(server.password) + "@" +
               rest;
    }
    return {};
}

void configureIceAgent(GstElement* webrtc, bool loopbackOnly) {
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) {
        return;
    }
    NiceAgent* agent = nullptr;
    // The property is checked first, since not every ICE implementation exposes a libnice agent.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        g_object_get(ice, "agent", &agent, nullptr);
    }
    g_object_unref(ice);
    if (!agent) {
        Log::warn(ConnectionTexts::kLogTag, std::string(ConnectionTexts::kIceAgentNotNice));
        return;
    }
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) {
        g_object_set(agent, "upnp", FALSE, nullptr);
    }
    // libnice skips loopback addresses unless they are added explicitly, and adding any address
    // turns its own discovery off, so the usual addresses are added alongside.
    std::vector<std::string> addresses{"127.0.0.1"};
    if (!loopbackOnly) {
        GList* ips = nice_interfaces_get_local_ips(FALSE);
        for (GList* it = ips; it; it = it->next) {
            addresses.emplace_back(static_cast<const char*>(it->data));
        }
        g_list_free_full(ips, g_free);
    }
    for (const auto& text : addresses) {
        NiceAddress address;
        nice_address_init(&address);
        // Addresses libnice cannot parse are skipped.
        if (nice_address_set_from_string(&address, text.c_str())) {
            nice_agent_add_local_address(agent, &address);
        }
    }
    g_object_unref(agent);
}

void applyIceServers(GstElement* webrtc, const std::vector<IceServer>& servers) {
    bool stunSet = false;
    for (const auto& server : servers) {
        const std::string url = toWebrtcbinUrl(server);
        if (url.empty()) {
            Log::warn(ConnectionTexts::kLogTag, std::string(ConnectionTexts::kUnknownIceScheme));
            continue;
        }
        // This also matches "stuns". Only the first STUN entry is used, and later ones are
        // ignored.
        if (url.starts_with("stun")) {
            if (!stunSet) {
                g_object_set(webrtc, "stun-server", url.c_str(), nullptr);
                stunSet = true;
            }
        } else {
            gboolean added = FALSE;
            g_signal_emit_by_name(webrtc, "add-turn-server", url.c_str(), &added);
            if (!added) {
                Log::warn(ConnectionTexts::kLogTag,
                          std::string(ConnectionTexts::kTurnServerRefused));
            }
        }
    }
}

}  // namespace marv::rtc::gst
