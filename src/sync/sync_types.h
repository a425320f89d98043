#pragma once

#include <string>

namespace quindle {

// Which folder or folders a fetch or upload acts on; "save", "mods" or "both" on the wire.
enum class SyncTarget { save, mods, both };

inline bool includes_save(SyncTarget target) { return target != SyncTarget::mods; }
inline bool includes_mods(SyncTarget target) { return target != SyncTarget::save; }

// The success answer of a fetch or upload; a failure never makes one.
struct SyncResult {
  bool ok = true;
  std::string message;
};

}  // namespace quindle
