#pragma once

#include <cstdint>
#include <string>

#include "app/commands.h"

namespace quindle::cli {

// "Ann is playing since 20:14.", "... on this PC.", or for a lease gone stale "Ann's session since
// 20:14 has gone quiet – that PC may have crashed (quindle-cli session release frees it)."; the
// time of day alone for today.
std::string session_line(const std::string& player, std::int64_t since, bool live, bool this_pc);

// The status's play-session lines: who is playing, a game whose upload a wrap left undone, and
// what the last wrap did not get through. Prints nothing when there is nothing to say.
void print_play_status(const app::Json& status);

}  // namespace quindle::cli
