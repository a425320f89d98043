#pragma once

// The play session as both storage modes see it: this PC's id and player name, a lease found in a
// storage, and what a fetch or upload does when another PC's player is in a game.

#include <optional>
#include <string>

#include "common/result.h"
#include "record/lease.h"
#include "record/sync_types.h"
#include "settings/settings.h"

namespace quindle::record {

// The lease's name, at the bucket's root and in the cloud folder beside Save and Mods.
constexpr auto lease_name = "Session.json";

// This PC's id: made at random the first time and kept in the user's data folder. Fails with the
// OS error text.
Result<std::string> this_pc_id();

// The player_name setting when it holds more than blanks, else "<user>@<host>".
std::string player_name(const SyncConfig& config);

// A lease found in a storage, and its age in seconds: by the storage's clock where it has one,
// else from the lease's own renewal time by this PC's clock.
struct FoundLease {
  Lease lease;
  std::int64_t age = 0;
};

// Seconds since 1970 by this PC's clock.
std::int64_t now_seconds();

// The lease as this PC judges it, when there is one to judge; an id that cannot be had makes no
// lease this PC's.
std::optional<PlaySession> judged(const std::optional<FoundLease>& found);

// Another PC's live session among what a command found, which then holds it back.
std::optional<PlaySession> session_elsewhere(const std::optional<FoundLease>& found);

// An upload that would send the save while another PC's player is in a game is refused (unless
// forced) before anything is sent; answers the report of that refusal, or nothing to go on.
std::optional<SyncReport> refuse_for_session(const SyncReport& report, SyncTarget target,
                                             bool force);

}  // namespace quindle::record
