#pragma once

// What each quindle-cli subcommand does once its arguments are parsed. Every action runs the
// window's own commands through app::invoke and answers the process exit status.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "record/lease.h"
#include "record/sync_types.h"

namespace quindle::cli {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
// A refusal that was not overridden (the progress guard, both sides changed), so scripts can tell
// it from a failure.
constexpr int exit_refused = 3;

struct SyncOptions {
  Direction direction = Direction::fetch;
  std::string target = "both";
  bool force = false;
};

struct WrapOptions {
  bool pull = true;
  bool push = true;
  bool strict = false;
  std::vector<std::string> command;  // the program and its arguments, as given
  // The play session's lease goes stale after stale_after without renewal and is renewed every
  // heartbeat; an upload interrupted after the game gets upload_grace before it stops. Shorter
  // only in tests.
  std::chrono::seconds stale_after{lease_stale_seconds};
  std::chrono::seconds heartbeat{lease_heartbeat_seconds};
  std::chrono::seconds upload_grace{60};
};

// Arguments that are not one JSON object are a usage error.
int run_invoke(const std::string& command, const std::optional<std::string>& json_args);
int run_status(bool json);
// Asks on the terminal whether to override a refusal when stdin and stderr are both terminals.
int run_sync(const SyncOptions& options);
int run_config_show();
int run_config_set(const std::string& name, const std::string& value);
int run_config_unset(const std::string& name);
// Prints the folders found on this PC; with apply, also sets the first save and mods folder.
int run_config_detect(bool apply);
// When neither folder is set, says how to find them on standard error and answers true.
bool tell_when_no_folders_set();
// Fetches, takes the play session's lease, runs the program while renewing it, uploads, and
// lets the lease go; what it did goes to wrap.log, to the desktop when something did not go
// through, and to the status's last_wrap. Outlives the interrupts a game is stopped with.
int run_wrap(const WrapOptions& options);
// Who is playing right now; with release, frees the storage's lease whoever holds it.
int run_session(bool release);
// Tries what the key may do in the bucket and prints it line by line; exit 0 when everything
// the program needs works, 1 otherwise.
int run_check();
// Prints the invite code of this PC's Supabase settings on one line of standard output.
int run_invite();
// Sets up this PC with an invite code (read from standard input when none is given), then checks
// it as run_check does.
int run_join(const std::optional<std::string>& code);
// Lists the restore points (no id), or restores one; a point of a folder the settings no longer
// name goes back only with to_recorded_path (else exit 3).
int run_restore(const std::optional<std::string>& id, bool to_recorded_path);
// Adds folder to the user's PATH (add) or removes it, for the Windows installer, whose own strings
// cannot hold a long PATH; prints what it did, or why the PATH was left as it was.
int run_path(bool add, const std::string& folder);

}  // namespace quindle::cli
