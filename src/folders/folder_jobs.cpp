/*
 * Decides from name keys alone whether a listing's entries could collide on disk.
 */
#include "folders/folder_jobs.h"

#include <set>

#include "common/name_key.h"
#include "platform/disk.h"

namespace quindle::folders {

bool names_are_separate(const std::vector<platform::DatedEntry>& entries) {
  std::set<std::string> keys;
  for (const auto& entry : entries) {
    auto key = name_key(entry.name);
    // A name without a key counts as a clash.
    if (!key || !keys.insert(std::move(*key)).second) return false;
  }
  return true;
}

}  // namespace quindle::folders
