#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "settings/settings.h"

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

// The answers both modes give when a fetch or upload had nothing to do.
constexpr std::string_view nothing_to_fetch =
    "Nothing new to fetch \u2013 you already have the latest version.";
constexpr std::string_view nothing_to_upload = "No local folders to upload.";

// Fails with "Save path is not set" or "Mods path is not set" when either folder is unset.
Result<void> check_local_paths(const SyncConfig& config);

// The messages of one command on one line, a space apart; `otherwise` when there are none.
std::string join_messages(const std::vector<std::string>& messages, std::string_view otherwise);

}  // namespace quindle
