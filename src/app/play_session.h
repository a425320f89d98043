#pragma once

// Play sessions as every front end sees them: the lease in the configured storage (taken,
// renewed and released by quindle-cli wrap around a game, shown by the status, freed by hand),
// the marker of a game whose upload is due, and what the last wrap did.

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands.h"
#include "common/result.h"
#include "platform/disk.h"
#include "platform/process.h"
#include "record/lease.h"
#include "settings/settings.h"

namespace quindle::app {

// The lease in the configured storage as this PC judges it; nothing when there is none. Fails
// with the storage's text, or "Cloud path is not set" when no storage is set.
Result<std::optional<PlaySession>> read_play_session(const SyncConfig& config);

// What taking the lease came to: this PC's lease, or the other PC's live session that holds it.
struct SessionTaken {
  std::optional<Lease> lease;
  std::optional<PlaySession> held;
};

// These three read the settings afresh, and fail with load_config's text too.

// Takes the lease for this PC and the settings' player, to go stale after stale_after seconds
// without renewal: made where there is none (only if still none, so that of two PCs at once one
// gets it), put in place of a stale one or of this PC's own. Another PC's live session keeps it.
// Fails with the storage's text.
Result<SessionTaken> take_play_session(std::int64_t stale_after);

// Renews this PC's lease (renewed now); answers false, changing nothing, when the storage's lease
// is another PC's now. Fails with the storage's text.
Result<bool> renew_play_session(Lease& lease);

// Removes the storage's lease when it is this PC's, or whoever's it is with anyone; answers the
// lease removed, if any. Fails with the storage's text.
Result<std::optional<Lease>> release_play_session(bool anyone);

// The marker of a game whose upload is due, kept while quindle-cli wrap runs it and until its
// upload has gone; the lock held with it tells a running wrap from one that died, and the game's
// mark in it a game still running from one that ended.
struct PendingUpload {
  std::optional<platform::FileLock> lock;  // nothing when another wrap holds the marker
  std::int64_t since = 0;
};

// Writes the marker (when the game started) and holds it. Fails with the OS error text.
Result<PendingUpload> mark_upload_pending(std::int64_t since);
// Adds the game's program to the marker once it runs; a marker that cannot be written keeps
// what it held.
void note_game_started(const PendingUpload& pending, const platform::ProgramMark& game);
// The upload is done: the marker goes.
void clear_pending_upload(PendingUpload& pending);

// A game's upload that no wrap will run, as a wrap that died left it: when the game started, and
// whether that game still runs (its upload is then due once the player has quit it).
struct LeftUpload {
  std::int64_t since = 0;
  bool game_running = false;
};
// Nothing while a wrap still runs its game, or when no upload is due.
std::optional<LeftUpload> upload_left_behind();
// An upload that sent whatever was due makes the marker of a wrap that died go, unless its game
// still runs and may save again.
void forget_orphaned_upload();

// Keeps what the last wrap did, shown by the status as last_wrap; never fails.
void save_last_wrap(const Json& result);

// The answer of get_sync_status: the status, then "session" (the lease as this PC judges it, as
// session_to_json gives it, or null), "pending_upload" ({"since", "game_running"} of a wrap that
// died before its upload, or null), "last_wrap" (what save_last_wrap kept, or null) and
// "cloud_warning" (the bucket looks empty to a key that may not read it,
// supabase::looks_empty_text, or null); "cloud_error" stays last.
Json status_answer(const SyncConfig& config);

// The body of the release_session command: frees whatever lease the storage holds, as a player
// does for a PC that crashed in a game. Answers {"ok": true, "message"}: "Released the session of
// <player>, playing since <time>." or "There is no play session to release.".
Result<Json> release_session(const Json& args, Progress& progress);

}  // namespace quindle::app
