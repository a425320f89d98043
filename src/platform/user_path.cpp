// The edits of a PATH text, alike on every OS.
#include "platform/user_path.h"

#include <vector>

#include "platform/path_text.h"

namespace quindle::platform {
namespace {

std::vector<std::string_view> entries_of(std::string_view path) {
  std::vector<std::string_view> entries;
  for (;;) {
    auto end = path.find(';');
    entries.push_back(path.substr(0, end));
    if (end == std::string_view::npos) return entries;
    path.remove_prefix(end + 1);
  }
}

std::string_view without_trailing_separators(std::string_view text) {
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.remove_suffix(1);
  return text;
}

bool names(std::string_view entry, std::string_view folder) {
  entry = without_trailing_separators(entry);
  folder = without_trailing_separators(folder);
  return !entry.empty() && name_case_key(entry) == name_case_key(folder);
}

}  // namespace

Result<std::optional<std::string>> path_with_entry(std::string_view path, std::string_view folder) {
  if (without_trailing_separators(folder).empty() || folder.find(';') != std::string_view::npos)
    return fail(ErrorKind::refused,
                "\"" + std::string(folder) + "\" cannot be an entry of PATH on its own");
  for (auto entry : entries_of(path))
    if (names(entry, folder)) return std::nullopt;
  std::string joined(path);
  if (joined.empty()) return std::string(folder);
  if (joined.back() == ';') return joined + std::string(folder) + ";";
  return joined + ";" + std::string(folder);
}

std::optional<std::string> path_without_entry(std::string_view path, std::string_view folder) {
  std::string kept;
  bool removed = false;
  bool first = true;
  // Joining what is kept drops each removed entry with one separator beside it: the one after it,
  // or for the last entry the one before.
  for (auto entry : entries_of(path)) {
    if (names(entry, folder)) {
      removed = true;
      continue;
    }
    if (!first) kept += ';';
    kept += entry;
    first = false;
  }
  if (!removed) return std::nullopt;
  return kept;
}

}  // namespace quindle::platform
