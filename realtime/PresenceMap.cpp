/*
 * Holds a channel's presence set as a map from "clientId:connectionId" keys to the latest event
 * for each member, and runs the sync protocol over it. put and remove compare an incoming event
 * with the stored one through isNewer, and report whether it is news. startSync copies every
 * current key into residual_. Puts and removes during the sync take keys out of it, and endSync
 * drops the keys still left plus members marked Absent, returning synthesized leaves. clear drops
 * everything at once.
 */
#include "realtime/PresenceMap.h"

#include <charconv>
#include <optional>
#include <utility>

namespace marv::realtime {

namespace {

// "connectionId:msgSerial:index" of a message that this connection id published.
std::optional<std::pair<std::int64_t, std::int64_t>> serialAndIndex(const PresenceMessage& item) {
    if (item.connectionId.empty() || !item.id.starts_with(item.connectionId + ":")) {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(item.id).substr(item.connectionId.size() + 1);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t serial = 0;
    std::int64_t index = 0;
    const auto serialText = rest.substr(0, colon);
    const auto indexText = rest.substr(colon + 1);
    const auto a =
        std::from_chars(serialText.data(), serialText.data() + serialText.size(), serial);
    const auto b = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
    // Each number must fill its text exactly, so ids such as "abc:5:2:9" (index text "2:9") or
    // "abc:5:" give no serial and index.
    if (a.ec != std::errc() || a.ptr != serialText.data() + serialText.size() ||
        b.ec != std::errc() || b.ptr != indexText.data() + indexText.size()) {
        return std::nullopt;
    }
    // Example: connectionId "abc" with id "abc:5:2" gives (5, 2).
    return std::make_pair(serial, index);
}

}  // namespace

bool PresenceMap::isNewer(const PresenceMessage& candidate, const PresenceMessage& existing) {
    const auto a = serialAndIndex(candidate);
    const auto b = serialAndIndex(existing);
    if (!a || !b) {
        return candidate.timestamp >= existing.timestamp;
    }
    // Pairs compare by serial first, then by index: (5, 2) beats (5, 1) and (4, 9). Equal pairs
    // count as not newer, so the same event arriving twice is stale.
    return *a > *b;
}

std::string PresenceMap::keyOf(const PresenceMessage& item) {
    // A missing clientId counts as empty text, so the key is ":" followed by the connection id.
    return item.clientId.value_or("") + ":" + item.connectionId;
}

PresenceMessage PresenceMap::leaveOf(const PresenceMessage& member) {
    PresenceMessage leave = member;
    leave.action = PresenceAction::Leave;
    return leave;
}

bool PresenceMap::put(const PresenceMessage& item) {
    const auto key = keyOf(item);
    // Erased before the staleness check, so a member the sync reports counts as seen even when its
    // event is stale, and endSync keeps it.
    residual_.erase(key);
    const auto found = items_.find(key);
    if (found != items_.end() && !isNewer(item, found->second)) {
        return false;
    }
    PresenceMessage stored = item;
    // Enter and update events are stored as Present too, so members() returns them.
    stored.action = PresenceAction::Present;
    items_[key] = std::move(stored);
    return true;
}

bool PresenceMap::remove(const PresenceMessage& item) {
    const auto key = keyOf(item);
    const auto found = items_.find(key);
    if (found != items_.end() && !isNewer(item, found->second)) {
        return false;
    }
    if (syncing_) {
        // Marked absent even when unknown, so that an older PRESENT later in the sync cannot
        // bring the member back; but only the leave of a member that was present is news.
        const bool wasPresent =
            found != items_.end() && found->second.action != PresenceAction::Absent;
        PresenceMessage absent = item;
        absent.action = PresenceAction::Absent;
        items_[key] = std::move(absent);
        residual_.erase(key);
        return wasPresent;
    }
    if (found == items_.end()) {
        return false;
    }
    // Outside a sync, a leave removes the entry outright.
    items_.erase(found);
    return true;
}

void PresenceMap::startSync() {
    // A second call during a sync keeps the residual set from the first call.
    if (syncing_) {
        return;
    }
    syncing_ = true;
    residual_.clear();
    for (const auto& [key, item] : items_) {
        residual_.insert(key);
    }
}

std::vector<PresenceMessage> PresenceMap::endSync() {
    std::vector<PresenceMessage> left;
    for (const auto& key : residual_) {
        const auto found = items_.find(key);
        if (found != items_.end()) {
            if (found->second.action != PresenceAction::Absent) {
                left.push_back(leaveOf(found->second));
            }
            items_.erase(found);
        }
    }
    residual_.clear();
    // Absent marks only matter during a sync; once it ends, they are dropped.
    std::erase_if(items_,
                  [](const auto& entry) { return entry.second.action == PresenceAction::Absent; });
    syncing_ = false;
    return left;
}

std::vector<PresenceMessage> PresenceMap::clear() {
    std::vector<PresenceMessage> left;
    for (const auto& [key, item] : items_) {
        if (item.action != PresenceAction::Absent) {
            // Absent entries give no leave, because those members were not present.
            left.push_back(leaveOf(item));
        }
    }
    items_.clear();
    residual_.clear();
    syncing_ = false;
    return left;
}

std::vector<PresenceMessage> PresenceMap::members() const {
    std::vector<PresenceMessage> present;
    for (const auto& [key, item] : items_) {
        if (item.action == PresenceAction::Present) {
            present.push_back(item);
        }
    }
    return present;
}

}  // namespace marv::realtime
