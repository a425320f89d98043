/*
 * Answers whether both folder paths are set, naming only the save when neither is, and flattens a
 * command's messages into one line.
 */
#include "record/sync_types.h"

namespace quindle {

Result<void> check_local_paths(const SyncConfig& config) {
  if (!config.save_path) return fail("Save path is not set");
  if (!config.mods_path) return fail("Mods path is not set");
  return {};
}

std::string join_messages(const std::vector<std::string>& messages, std::string_view otherwise) {
  if (messages.empty()) return std::string(otherwise);
  std::string line;
  // The space depends on the text so far, so leading empty messages add none: "", "a", "b" gives
  // "a b".
  for (const auto& message : messages) line += (line.empty() ? "" : " ") + message;
  return line;
}

}  // namespace quindle
