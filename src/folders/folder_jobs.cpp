#include "folders/folder_jobs.h"

#include <set>

#include "common/name_key.h"

namespace quindle::folders {

bool names_are_separate(const std::vector<std::string>& names) {
  std::set<std::string> keys;
  for (const auto& name : names) {
    auto key = name_key(name);
    if (!key || !keys.insert(std::move(*key)).second) return false;
  }
  return true;
}

}  // namespace quindle::folders
