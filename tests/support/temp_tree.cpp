/*
 * Writes and reads files, sets modification times, copies trees and captures them as maps from
 * relative path to a text description. Paths become keys through one UTF-8 helper, so both kinds
 * of capture name an entry alike. The stricter capture includes links, folders and file times,
 * while the looser one holds file bytes alone and tolerates a root that can't be opened.
 */
#include "support/temp_tree.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "support/os.h"

namespace quindle::test {
namespace fs = std::filesystem;

void write_file(const fs::path& file, std::string_view content) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // One check covers both a failed open and a failed write, since either leaves the stream in a
  // failed state.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file that can't be opened reads as an empty string, with no exception.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void set_tree_mtime(const fs::path& root, std::int64_t seconds, long nanoseconds) {
  for (const auto& entry : fs::recursive_directory_iterator(root))
    set_mtime(entry.path(), seconds, nanoseconds);
  // The recursive iterator never yields the root itself, so it is set separately.
  set_mtime(root, seconds, nanoseconds);
}

// Splits one count into whole seconds and the remainder: 1'500'000'000 becomes 1 s and 500'000'000
// ns.
void set_mtime_nanoseconds(const fs::path& path, std::int64_t nanoseconds) {
  set_mtime(path, nanoseconds / 1'000'000'000, static_cast<long>(nanoseconds % 1'000'000'000));
}

void copy_keeping_times(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  auto keep = [](const fs::path& source, const fs::path& copy) {
    set_mtime_nanoseconds(copy, mtime_nanoseconds(source));
  };
  // Folders last, as writing into them moved their times.
  std::vector<fs::path> folders;
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    auto relative = entry.path().lexically_relative(from);
    if (entry.is_directory())
      folders.push_back(relative);
    else
      keep(entry.path(), to / relative);
  }
  // The walk lists a folder before its subfolders, so going backwards handles "a/b" before "a".
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
    keep(from / *folder, to / *folder);
  keep(from, to);
}

namespace {

// A path as UTF-8 text with "/" between names; .string() would read it in the ANSI code page on
// Windows, and throw for a name that does not fit it.
std::string utf8_text(const fs::path& path) {
  auto text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

Snapshot snapshot(const fs::path& root) {
  Snapshot entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    auto relative = utf8_text(it->path().lexically_relative(root));
    // Looks at the entry itself without following it, so a link to a folder is recorded as a link.
    auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      entries[relative] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      // Folder times are left out, so a changed folder time alone doesn't make two snapshots
      // differ.
      entries[relative] = "dir";
    } else {
      auto nanoseconds = mtime_nanoseconds(it->path());
      entries[relative] = "file " + std::to_string(nanoseconds) + " " + read_file(it->path());
    }
  }
  return entries;
}

Snapshot contents(const fs::path& root) {
  Snapshot files;
  std::error_code error;
  // With the error code, a missing root gives an empty result where snapshot() would throw.
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file())
      files[utf8_text(it->path().lexically_relative(root))] = read_file(it->path());
  }
  return files;
}

std::vector<std::string> names_with_prefix(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    auto name = utf8_text(entry.path().filename());
    if (name.starts_with(prefix)) names.push_back(name);
  }
  // Directory iteration has no specified order, so sorting makes the result predictable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quindle::test
