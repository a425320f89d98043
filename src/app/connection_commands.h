#pragma once

// The commands that connect a PC to the bucket: the connection check, which says what the key may
// not do and the policies that would let it, and the invite code that carries the three Supabase
// settings to a friend's PC.

#include "app/commands.h"

namespace quindle::app {

// Checks the settings in force: {"ok" (every right works), "url", "bucket", "key" ("service_role",
// "secret", "anon", "authenticated", "publishable" or "unknown"), "failure" ({"text", "hint"} when
// the bucket could not be reached at all, else null), "rights" ([{"right" ("list", "read",
// "create", "overwrite", "delete"), "policy" ("select", "insert", "update", "delete"), "works"
// (true, false, or null when it could not be tried), "detail", "line" (as in lines)}]),
// "left_behind" (the check's own objects it could not remove), "sql" (the policies to paste, or
// null), "lines" (all of it as the player reads it)}. Fails when Supabase is not set up.
Result<Json> check_connection(const Json& args, Progress& progress);

// {"code", "warning"}: the invite code of the settings in force, and a warning (or null) when the
// key it carries bypasses every policy. Fails when Supabase is not set up.
Result<Json> make_invite(const Json& args, Progress& progress);

// Takes the required text `code`; puts its three settings in place of this PC's, saves them and
// checks them: {"message", "warnings" (as set_config's), "check" (check_connection's answer)}.
// Fails, repeating nothing of the code, when it does not read as one.
Result<Json> join_invite(const Json& args, Progress& progress);

}  // namespace quindle::app
