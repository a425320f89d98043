#include "folders/tree.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace quindle::folders {
namespace fs = std::filesystem;

namespace {

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// Directories reached again through a link give the answer of their first walk; one reached again
// while it is still being walked (a link back into its own tree) adds only its own time.
struct Walk {
  std::set<Identity> walking;
  std::map<Identity, Result<FileTime>> walked;
};

Result<FileTime> date_tree(const fs::path& path, const platform::FileStatus& status, Walk& walk) {
  FileTime latest = status.mtime;
  if (!status.directory) return latest;
  Identity identity{status.device, status.inode};
  if (auto found = walk.walked.find(identity); found != walk.walked.end()) return found->second;
  if (walk.walking.contains(identity)) return latest;

  auto entries = platform::list_with_status(path);
  if (!entries) {
    walk.walked.emplace(identity, fail(entries.error()));
    return fail(entries.error());
  }
  walk.walking.insert(identity);
  for (const auto& entry : *entries) {
    if (!entry.status) continue;
    if (!entry.status->directory) {
      latest = std::max(latest, entry.status->mtime);
      continue;
    }
    auto dated = date_tree(path / entry.name, *entry.status, walk);
    if (dated && *dated > latest) latest = *dated;
  }
  walk.walking.erase(identity);
  walk.walked.emplace(identity, latest);
  return latest;
}

// Only files and folders are copied: opening anything else could wait for ever (a pipe) or act
// on a device.
Result<void> copy_one_file(const fs::path& source, const fs::path& destination) {
  if (auto status = platform::file_status(source); status && !status->regular && !status->directory)
    return fail(source.string() + " is not a regular file");
  return platform::copy_file(source, destination);
}

// Copies each entry of source into destination by the rules of copy_recursive.
Result<void> copy_entries(const fs::path& source, const fs::path& destination) {
  auto entries = platform::list_folder(source);
  if (!entries) return fail(entries.error());
  for (const auto& entry : *entries) {
    if (auto copied = copy_recursive(source / entry.name, destination / entry.name); !copied)
      return copied;
  }
  return {};
}

}  // namespace

Result<FileTime> latest_mtime(const fs::path& path) {
  auto status = platform::file_status(path);
  if (!status) return fail(status.error());
  Walk walk;
  return date_tree(path, *status, walk);
}

Result<void> replace_with_copy(const fs::path& source, const fs::path& destination,
                               const FinishCopy& finish) {
  auto status = platform::file_status(source);
  if (!status) return {};
  if (!status->directory) return fail(source.string() + " is not a folder");
  return replace_folder(destination, [&](const fs::path& copy) {
    auto copied = copy_entries(source, copy);
    if (copied && finish) copied = finish(copy);
    return copied;
  });
}

Result<void> copy_recursive(const fs::path& source, const fs::path& destination) {
  if (auto status = platform::file_status(source); status && status->regular) {
    if (destination.has_parent_path())
      if (auto made = make_folders(destination.parent_path()); !made) return made;
    return copy_one_file(source, destination);
  }
  if (auto made = make_folders(destination); !made) return made;
  auto entries = platform::list_folder(source);
  if (!entries) return fail(entries.error());
  for (const auto& entry : *entries) {
    auto from = source / entry.name;
    auto to = destination / entry.name;
    auto copied = entry.directory ? copy_recursive(from, to) : copy_one_file(from, to);
    if (!copied) return copied;
  }
  return {};
}

Result<void> make_folders(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return fail(platform::error_text(error));
  return {};
}

}  // namespace quindle::folders
