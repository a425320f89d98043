#pragma once

// The play session's side that needs no storage client: this PC's id and player name, the lease
// in a cloud folder, and what a fetch or upload does when another PC's player is in a game.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "settings/settings.h"
#include "sync/lease.h"
#include "sync/sync_types.h"

namespace quindle::sync {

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

// The cloud folder's lease; nothing when there is none, or none that reads as a lease. Fails with
// the OS error text when the file is there but cannot be read.
Result<std::optional<FoundLease>> read_folder_lease(const std::filesystem::path& cloud_folder);
// Makes the lease file unless there is one; answers whether it was made. A sync client may still
// bring another PC's file over it; the PC id in it tells afterwards whose it is.
Result<bool> create_folder_lease(const std::filesystem::path& cloud_folder, const Lease& lease);
// Puts the lease in place of whatever is there.
Result<void> write_folder_lease(const std::filesystem::path& cloud_folder, const Lease& lease);
// Removes the lease file; a missing one is fine.
Result<void> remove_folder_lease(const std::filesystem::path& cloud_folder);

// The lease as this PC judges it, when there is one to judge; an id that cannot be had makes no
// lease this PC's.
std::optional<PlaySession> judged(const std::optional<FoundLease>& found);

// Another PC's live session among what a command found, which then holds it back.
std::optional<PlaySession> session_elsewhere(const std::optional<FoundLease>& found);
// The same for the cloud folder's lease; one that cannot be read holds nothing back.
std::optional<PlaySession> session_elsewhere_in(const std::filesystem::path& cloud_folder);

// An upload that would send the save while another PC's player is in a game is refused (unless
// forced) before anything is sent; answers the report of that refusal, or nothing to go on.
std::optional<SyncReport> refuse_for_session(const SyncReport& report, SyncTarget target,
                                             bool force);

}  // namespace quindle::sync
