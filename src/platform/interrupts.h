#pragma once

// What quindle-cli wrap needs to outlive the ways a game is stopped: Steam signals the whole
// process group it started, and a closed terminal hangs up on it, so the wrapper gets what the
// game gets and must not end with it before the game's progress is uploaded.

#include <cstdint>

namespace quindle::platform {

// From the first call until the process ends, an interrupt no longer ends this process but is
// counted: on Linux SIGINT, SIGTERM, SIGHUP and SIGQUIT (one that was ignored when the process
// started, as under nohup, stays ignored), on Windows the console's Ctrl-C and Ctrl-Break. A
// program that run_and_wait starts gets the default actions back, so it still gets whatever is
// sent to the process group it shares with this one; nothing is sent on to it a second time.
void outlast_interrupts();

// How many interrupts arrived since outlast_interrupts was first called.
std::uint64_t interrupts_so_far();

}  // namespace quindle::platform
