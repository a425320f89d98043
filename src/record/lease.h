#pragma once

// Who is playing right now: the play session's lease, a small record that quindle-cli wrap keeps
// in the shared storage beside the two folders' copies while a game runs, renewing it as it goes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quindle {

// How long a lease lives without being renewed, and how often its holder renews it.
constexpr std::int64_t lease_stale_seconds = 180;
constexpr std::int64_t lease_heartbeat_seconds = 60;

// The lease as stored: {"player", "pc", "since", "renewed", "stale_after"}, times in seconds since
// 1970 by the holder's clock.
struct Lease {
  std::string player;
  std::string pc;  // the holding PC's random id
  std::int64_t since = 0;
  std::int64_t renewed = 0;
  // A holder may promise renewals more often than lease_stale_seconds and so be taken over
  // sooner; never later.
  std::int64_t stale_after = lease_stale_seconds;

  bool operator==(const Lease&) const = default;
};

std::string lease_text(const Lease& lease);
// Nothing when the text is not a whole lease; a stale_after outside 1 to lease_stale_seconds is
// taken as the nearest of those.
std::optional<Lease> parse_lease(std::string_view text);

// A lease as this PC judges it.
struct PlaySession {
  Lease lease;
  bool live = false;     // renewed within its stale_after
  bool this_pc = false;  // held by this PC
  bool operator==(const PlaySession&) const = default;
};

// age: seconds since the lease was last renewed, by the storage's own clock where it has one.
PlaySession judge_lease(const Lease& lease, std::int64_t age, std::string_view this_pc);

// A session that should hold this PC back: live, and another PC's.
inline bool held_elsewhere(const PlaySession& session) { return session.live && !session.this_pc; }

}  // namespace quindle
