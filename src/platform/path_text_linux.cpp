/*
 * Passes path bytes to text and back unchanged, and resolves and compares paths through
 * std::filesystem alone.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/path_text.h"

namespace quindle::platform {
namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return path.native(); }

fs::path name_path(const std::string& name) { return path_from_utf8(name); }

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

fs::path resolved_path(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::weakly_canonical(path, error);
  // Here ".." is folded as text, without following links.
  if (error) resolved = fs::absolute(path, error).lexically_normal();
  // A trailing separator leaves an empty filename, so "/a/b/" becomes "/a/b"; "/" is its own
  // parent and stays.
  if (!resolved.has_filename() && resolved.has_parent_path()) resolved = resolved.parent_path();
  return resolved;
}

bool same_name(const fs::path& a, const fs::path& b) { return a == b; }

bool names_follow_windows_rules() { return false; }

std::string name_case_key(std::string_view name) { return std::string(name); }

}  // namespace quindle::platform
