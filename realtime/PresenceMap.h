#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "realtime/PresenceMessage.h"

namespace marv::realtime {

// A channel's presence set, keyed by client identifier and connection, with the service's rules
// for which of two events about one member is the newer. Main queue only.
class PresenceMap {
public:
    // True when `candidate` supersedes `existing`: by timestamp when either was synthesized by the
    // service (its id does not start with its connection's id; the newcomer wins a tie), otherwise
    // by the message serial and then the index in its id.
    static bool isNewer(const PresenceMessage& candidate, const PresenceMessage& existing);

    // Enter, update or present: stored as present. False when an item at least as new is there
    // already (the event is then stale and not passed on).
    bool put(const PresenceMessage& item);
    // Leave: the member goes (during a sync it is only marked absent until the sync ends). False
    // when stale, or when the member was not present (unknown, or absent already): such a leave
    // is no news and is not passed on.
    bool remove(const PresenceMessage& item);

    void startSync();
    bool syncInProgress() const { return syncing_; }
    // Ends the sync: members not seen since startSync() and absent members go. Returns a
    // synthesized leave for each member that left that way.
    std::vector<PresenceMessage> endSync();
    // Empties the map; returns a synthesized leave for each member that was present.
    std::vector<PresenceMessage> clear();

    std::vector<PresenceMessage> members() const;

private:
    static std::string keyOf(const PresenceMessage& item);
    static PresenceMessage leaveOf(const PresenceMessage& member);

    std::map<std::string, PresenceMessage> items_;
    std::set<std::string> residual_;
    bool syncing_ = false;
};

}  // namespace marv::realtime
