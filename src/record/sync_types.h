#pragma once

// The record room, below the flow and both storages: what a fetch or upload works with and
// answers (this header), the sync record (sync_state.h), the decision made from it (decision.h),
// the progress guard's rule (guard.h), the play session's lease (lease.h, play_session.h) and the
// pieces the flow is made of (steps.h). Uses restore, game, folders, settings, platform and
// common; never sync, cloud_folder or supabase.
//
// The records a fetch or upload works with in both storage modes, and what it answers: what
// happened to each folder, as fields the window and quindle-cli read. Display texts are made from
// them at the edge.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/folder_kind.h"
#include "common/result.h"
#include "record/lease.h"
#include "settings/settings.h"

namespace quindle {

// The selection a fetch or upload command is given: which folder or folders it acts on; "save",
// "mods" or "both" on the wire. One folder is a FolderKind.
enum class SyncTarget { save, mods, both };

inline bool includes_save(SyncTarget target) { return target != SyncTarget::mods; }
inline bool includes_mods(SyncTarget target) { return target != SyncTarget::save; }
inline bool includes(SyncTarget target, FolderKind folder) {
  return folder == FolderKind::save ? includes_save(target) : includes_mods(target);
}

// Which way a folder goes: a fetch replaces the local folder, an upload the cloud copy.
enum class Direction { fetch, upload };

// What one command did with one folder.
enum class FolderOutcome {
  fetched,
  uploaded,
  nothing_new,  // nothing to do: no newer copy, or both sides as the last sync left them
  cloud_newer,  // an upload that sends nothing: the local folder holds nothing the cloud lacks
  no_folder,    // an upload of a folder that does not exist
  refused,
};

struct FolderReport {
  FolderKind folder = FolderKind::save;
  FolderOutcome outcome = FolderOutcome::nothing_new;
  // The point that keeps what the command replaced: the local folder a fetch replaced, or the
  // cloud copy an upload replaced.
  std::optional<std::string> restore_point;
};

// One side of a refused folder as the player is shown it.
struct SideFacts {
  std::optional<std::int64_t> time;  // seconds since 1970
  std::optional<double> lifetime_earnings;
  std::optional<std::int64_t> day;
  std::optional<std::string> written_by;  // the PC that last wrote the cloud side, when known
};

// Why a command left a folder as it was until the player decides.
enum class RefusalReason {
  behind,        // the side about to be overwritten has the higher lifetime earnings
  both_changed,  // both sides changed since this PC's last sync with this storage
  session,       // an upload of the save while another PC's player is in a game
};

struct Refusal {
  FolderKind folder = FolderKind::save;
  Direction direction = Direction::fetch;
  RefusalReason reason = RefusalReason::behind;
  SideFacts local;
  SideFacts cloud;
  std::string player{};  // for a session refusal: who is playing
};

// A folder whose step failed or was cancelled after an earlier folder was already replaced: the
// answer still tells what was done.
struct Stopped {
  FolderKind folder = FolderKind::save;
  Error error;  // as the step failed; of kind cancelled for a stop
};

// What a fetch or upload did, folder by folder in the order it treated them; a refusal ends it at
// its folder, the folders after it untouched, and so does a stop.
struct SyncReport {
  Direction direction = Direction::fetch;
  bool supabase = false;
  std::vector<FolderReport> folders;
  std::optional<Refusal> refusal;
  std::optional<Stopped> stopped;
  // Another PC's play session, live while the command ran: a fetch warns of it, and an upload of
  // the save is refused for it.
  std::optional<PlaySession> session = std::nullopt;
};

// The success answer of a fetch or upload; a failure never makes one.
struct SyncResult {
  bool ok = true;
  std::string message;
};

// The answers both modes give when a fetch or upload had nothing to do.
constexpr std::string_view nothing_to_fetch =
    "Nothing new to fetch \u2013 you already have the latest version.";
constexpr std::string_view nothing_to_upload = "No local folders to upload.";

// Fails with "Save path is not set" or "Mods path is not set" when either folder is unset.
Result<void> check_local_paths(const SyncConfig& config);

// The messages of one command on one line, a space apart; `otherwise` when there are none.
std::string join_messages(const std::vector<std::string>& messages, std::string_view otherwise);

namespace record {

// The bucket's side of both folders as a listing gives it: each object's time in whole seconds and
// its updated_at text, both present or both absent.
struct ListedObjects {
  std::optional<std::int64_t> save, mods;
  std::optional<std::string> save_updated_at, mods_updated_at;
};

}  // namespace record
}  // namespace quindle
