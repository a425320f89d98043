/*
 * Stands between the code under test and the system's disk, so that chosen calls fail or set off
 * test code first. Each override hands its operation and paths to enter(), which counts the call,
 * runs the matching actions and then looks for a failure; the call goes on to the system's disk
 * only when no error comes back. The rules and the counts share one mutex, which is not held while
 * an action or the system's disk is at work.
 */
#include "support/fake_disk.h"

#include <utility>

#include "platform/path_text.h"

namespace quindle::test {
namespace fs = std::filesystem;
namespace {

// Indexed by the value of DiskOp, so the names must stand in the enum's order. A swapped pair
// still compiles, and a missing name leaves an empty one at the end.
constexpr std::array<std::string_view, disk_op_count> op_names = {
    "read_file",        "write_file",       "write_file_atomically",
    "create_new_file",  "file_status",      "link_status",
    "list_folder",      "list_with_status", "list_with_link_status",
    "list_names",       "copy_file",        "set_mtime",
    "flush_files",      "flush_folder",     "flush_folders",
    "exchange_paths",   "rename_path",      "remove_entry",
    "link_target",      "remove_tree",      "hard_link",
    "make_folders",     "open_for_reading", "create_for_writing",
    "make_private_dir", "make_temp_file"};

// One matching path is enough, so a rule for copy_file or rename_path can be met by the source or
// by the destination. The text is looked for anywhere: "data" is found in "/tmp/data/a" and in
// "/tmp/metadata" alike.
bool matches(const std::string& part, const std::vector<fs::path>& paths) {
  // Decided before the loop, so that a call with no paths, such as flush_files of an empty list,
  // still meets a rule without a text.
  if (part.empty()) return true;
  for (const auto& path : paths)
    if (platform::path_text(path).find(part) != std::string::npos) return true;
  return false;
}

// Asks for the system's disk and not for the disk in use: that may be this very object, put there
// by ScopedDisk, and forwarding to it would come straight back here.
platform::Disk& real() { return platform::system_disk(); }

}  // namespace

std::string_view disk_op_name(DiskOp op) { return op_names[static_cast<std::size_t>(op)]; }

FaultyDisk& FaultyDisk::fail(DiskOp op, std::string error, std::string path_part, int nth) {
  std::lock_guard lock(mutex_);
  // matched starts at 0, so calls made before the rule was added do not count towards nth.
  failures_.push_back({op, std::move(error), std::move(path_part), nth});
  return *this;
}

FaultyDisk& FaultyDisk::before(DiskOp op, Action action, std::string path_part) {
  std::lock_guard lock(mutex_);
  befores_.push_back({op, std::move(action), std::move(path_part)});
  return *this;
}

// The flag is atomic and needs no lock. clear_rules() leaves it as it is.
FaultyDisk& FaultyDisk::refuse_exchange() {
  refuses_exchange_ = true;
  return *this;
}

void FaultyDisk::clear_rules() {
  std::lock_guard lock(mutex_);
  failures_.clear();
  befores_.clear();
}

int FaultyDisk::calls(DiskOp op) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<std::size_t>(op)];
}

// Works in three steps: count the call and collect its actions under the lock, run them without
// it, then lock again to choose a failure. The count rises first, so an action that asks calls()
// finds its own call included.
std::optional<std::string> FaultyDisk::enter(DiskOp op, std::vector<fs::path> paths) {
  // Copies, because an action may call before() or clear_rules(), which would move or destroy the
  // stored ones while they run.
  std::vector<Action> actions;
  {
    std::lock_guard lock(mutex_);
    ++calls_[static_cast<std::size_t>(op)];
    for (const auto& rule : befores_)
      if (rule.op == op && matches(rule.path_part, paths)) actions.push_back(rule.action);
  }
  // Outside the lock, so that an action may use the disk itself.
  for (const auto& action : actions) action(paths);
  // The failures are read only after the actions, so a rule that an action adds with fail()
  // already applies to the call under way.
  std::lock_guard lock(mutex_);
  // Rules are tried in the order they were added. The first that fires ends the search, so the
  // rules behind it do not count this call.
  for (auto& rule : failures_) {
    if (rule.op != op || !matches(rule.path_part, paths)) continue;
    // With nth 2 the first matching call raises matched to 1 and passes, the second reaches 2 and
    // fails, and the third makes it 3 and passes again. With nth 0 nothing is counted.
    if (rule.nth == 0 || ++rule.matched == rule.nth) return rule.error;
  }
  return std::nullopt;
}

// Each call fails with the chosen error, or goes to the system's disk.
#define QUINDLE_PASS(op, paths, call)                                                   \
  if (auto error = enter(DiskOp::op, paths)) return ::quindle::fail(std::move(*error)); \
  return real().call

Result<std::string> FaultyDisk::read_file(const fs::path& file, std::uint64_t max_bytes) {
  QUINDLE_PASS(read_file, {file}, read_file(file, max_bytes));
}

Result<void> FaultyDisk::write_file(const fs::path& file, std::string_view bytes) {
  QUINDLE_PASS(write_file, {file}, write_file(file, bytes));
}

Result<void> FaultyDisk::write_file_atomically(const fs::path& file, std::string_view bytes) {
  QUINDLE_PASS(write_file_atomically, {file}, write_file_atomically(file, bytes));
}

Result<bool> FaultyDisk::create_new_file(const fs::path& file, std::string_view bytes) {
  QUINDLE_PASS(create_new_file, {file}, create_new_file(file, bytes));
}

Result<platform::FileStatus> FaultyDisk::file_status(const fs::path& path) {
  QUINDLE_PASS(file_status, {path}, file_status(path));
}

Result<platform::FileStatus> FaultyDisk::link_status(const fs::path& path) {
  QUINDLE_PASS(link_status, {path}, link_status(path));
}

Result<std::vector<platform::FolderEntry>> FaultyDisk::list_folder(const fs::path& folder) {
  QUINDLE_PASS(list_folder, {folder}, list_folder(folder));
}

Result<std::vector<platform::DatedEntry>> FaultyDisk::list_with_status(const fs::path& folder) {
  QUINDLE_PASS(list_with_status, {folder}, list_with_status(folder));
}

Result<std::vector<platform::DatedEntry>> FaultyDisk::list_with_link_status(
    const fs::path& folder) {
  QUINDLE_PASS(list_with_link_status, {folder}, list_with_link_status(folder));
}

Result<std::vector<fs::path>> FaultyDisk::list_names(const fs::path& folder) {
  QUINDLE_PASS(list_names, {folder}, list_names(folder));
}

Result<void> FaultyDisk::copy_file(const fs::path& source, const fs::path& destination) {
  // The preprocessor splits macro arguments at commas that only braces surround, so two paths need
  // the parentheses around the vector.
  QUINDLE_PASS(copy_file, (std::vector<fs::path>{source, destination}),
               copy_file(source, destination));
}

Result<void> FaultyDisk::set_mtime(const fs::path& path, const platform::FileTime& time) {
  QUINDLE_PASS(set_mtime, {path}, set_mtime(path, time));
}

// The whole list is one call: it counts once, and a rule met by a single file fails the flush for
// all of them.
Result<void> FaultyDisk::flush_files(const std::vector<fs::path>& files) {
  QUINDLE_PASS(flush_files, files, flush_files(files));
}

Result<void> FaultyDisk::flush_folder(const fs::path& folder) {
  QUINDLE_PASS(flush_folder, {folder}, flush_folder(folder));
}

Result<void> FaultyDisk::flush_folders(const std::vector<fs::path>& folders) {
  QUINDLE_PASS(flush_folders, folders, flush_folders(folders));
}

// Written out because the refusal belongs between the two steps of the macro: a refused exchange
// still counts, runs its actions and can fail with an error instead.
Result<bool> FaultyDisk::exchange_paths(const fs::path& a, const fs::path& b) {
  if (auto error = enter(DiskOp::exchange_paths, {a, b})) return ::quindle::fail(std::move(*error));
  if (refuses_exchange_) return false;
  return real().exchange_paths(a, b);
}

Result<void> FaultyDisk::rename_path(const fs::path& from, const fs::path& to) {
  QUINDLE_PASS(rename_path, (std::vector<fs::path>{from, to}), rename_path(from, to));
}

Result<void> FaultyDisk::remove_entry(const fs::path& path) {
  QUINDLE_PASS(remove_entry, {path}, remove_entry(path));
}

Result<fs::path> FaultyDisk::link_target(const fs::path& path) {
  QUINDLE_PASS(link_target, {path}, link_target(path));
}

bool FaultyDisk::remove_tree(const fs::path& path) {
  // Only the presence of an error matters here; its text is dropped, as a bool has no room for it.
  if (enter(DiskOp::remove_tree, {path})) return false;
  return real().remove_tree(path);
}

Result<void> FaultyDisk::hard_link(const fs::path& existing, const fs::path& link) {
  QUINDLE_PASS(hard_link, (std::vector<fs::path>{existing, link}), hard_link(existing, link));
}

Result<void> FaultyDisk::make_folders(const fs::path& folder) {
  QUINDLE_PASS(make_folders, {folder}, make_folders(folder));
}

Result<platform::File> FaultyDisk::open_for_reading(const fs::path& file) {
  QUINDLE_PASS(open_for_reading, {file}, open_for_reading(file));
}

Result<platform::File> FaultyDisk::create_for_writing(const fs::path& file) {
  QUINDLE_PASS(create_for_writing, {file}, create_for_writing(file));
}

Result<fs::path> FaultyDisk::make_private_dir(const fs::path& parent, std::string_view prefix) {
  // The final name does not exist yet, so rules see the parent joined with the prefix: "/tmp" and
  // "job-" are matched as "/tmp/job-".
  QUINDLE_PASS(make_private_dir, {parent / platform::path_from_utf8(prefix)},
               make_private_dir(parent, prefix));
}

Result<platform::TempFile> FaultyDisk::make_temp_file(const fs::path& folder,
                                                      std::string_view prefix) {
  QUINDLE_PASS(make_temp_file, {folder / platform::path_from_utf8(prefix)},
               make_temp_file(folder, prefix));
}

#undef QUINDLE_PASS

}  // namespace quindle::test
