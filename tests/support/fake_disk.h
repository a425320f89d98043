#pragma once

// A disk for tests that fails the calls a test chooses, acts between two steps of the code under
// test, and counts what it was asked; everything else reaches the real file system.

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace quindle::test {

// One value per method of platform::Disk.
enum class DiskOp {
  read_file,
  write_file,
  write_file_atomically,
  create_new_file,
  file_status,
  link_status,
  list_folder,
  list_with_status,
  list_with_link_status,
  list_names,
  copy_file,
  set_mtime,
  flush_files,
  flush_folder,
  flush_folders,
  exchange_paths,
  rename_path,
  remove_entry,
  link_target,
  remove_tree,
  hard_link,
  make_folders,
  open_for_reading,
  create_for_writing,
  make_private_dir,
  make_temp_file,
};
inline constexpr std::size_t disk_op_count = static_cast<std::size_t>(DiskOp::make_temp_file) + 1;

// The method's name, for messages.
std::string_view disk_op_name(DiskOp op);

// Forwards every call to platform::system_disk() unless a rule says otherwise. A rule matches a
// call of its operation when one of the call's paths (as platform::path_text gives it) contains
// its text; an empty text matches every call. Safe to call from several threads at once.
class FaultyDisk final : public platform::Disk {
 public:
  // What a before() action is handed: the call's paths, in the order of the method's parameters;
  // for make_private_dir and make_temp_file the folder joined with the name's prefix.
  using Action = std::function<void(const std::vector<std::filesystem::path>& paths)>;

  // Makes the nth matching call of op from now on (1 = the next) fail with error without touching
  // the disk, or every matching call when nth is 0. remove_tree, which has no error, answers false.
  FaultyDisk& fail(DiskOp op, std::string error, std::string path_part = {}, int nth = 0);
  // Runs action at the start of every matching call of op, before any failure is decided; the
  // action may itself use the disk (its calls count and meet the rules too).
  FaultyDisk& before(DiskOp op, Action action, std::string path_part = {});
  // Makes exchange_paths answer false, changing nothing, as a file system that cannot swap two
  // paths in one step does.
  FaultyDisk& refuse_exchange();
  // Drops every rule; the counts stay.
  void clear_rules();
  // How many calls of op this disk was asked, failed ones included.
  int calls(DiskOp op) const;

  Result<std::string> read_file(const std::filesystem::path& file,
                                std::uint64_t max_bytes) override;
  Result<void> write_file(const std::filesystem::path& file, std::string_view bytes) override;
  Result<void> write_file_atomically(const std::filesystem::path& file,
                                     std::string_view bytes) override;
  Result<bool> create_new_file(const std::filesystem::path& file, std::string_view bytes) override;
  Result<platform::FileStatus> file_status(const std::filesystem::path& path) override;
  Result<platform::FileStatus> link_status(const std::filesystem::path& path) override;
  Result<std::vector<platform::FolderEntry>> list_folder(
      const std::filesystem::path& folder) override;
  Result<std::vector<platform::DatedEntry>> list_with_status(
      const std::filesystem::path& folder) override;
  Result<std::vector<platform::DatedEntry>> list_with_link_status(
      const std::filesystem::path& folder) override;
  Result<std::vector<std::filesystem::path>> list_names(
      const std::filesystem::path& folder) override;
  Result<void> copy_file(const std::filesystem::path& source,
                         const std::filesystem::path& destination) override;
  Result<void> set_mtime(const std::filesystem::path& path,
                         const platform::FileTime& time) override;
  Result<void> flush_files(const std::vector<std::filesystem::path>& files) override;
  Result<void> flush_folder(const std::filesystem::path& folder) override;
  Result<void> flush_folders(const std::vector<std::filesystem::path>& folders) override;
  Result<bool> exchange_paths(const std::filesystem::path& a,
                              const std::filesystem::path& b) override;
  Result<void> rename_path(const std::filesystem::path& from,
                           const std::filesystem::path& to) override;
  Result<void> remove_entry(const std::filesystem::path& path) override;
  Result<std::filesystem::path> link_target(const std::filesystem::path& path) override;
  bool remove_tree(const std::filesystem::path& path) override;
  Result<void> hard_link(const std::filesystem::path& existing,
                         const std::filesystem::path& link) override;
  Result<void> make_folders(const std::filesystem::path& folder) override;
  Result<platform::File> open_for_reading(const std::filesystem::path& file) override;
  Result<platform::File> create_for_writing(const std::filesystem::path& file) override;
  Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                                 std::string_view prefix) override;
  Result<platform::TempFile> make_temp_file(const std::filesystem::path& folder,
                                            std::string_view prefix) override;

 private:
  struct Failure {
    DiskOp op;
    std::string error;
    std::string path_part;
    int nth;          // 0: every matching call
    int matched = 0;  // matching calls since the rule was made
  };
  struct Before {
    DiskOp op;
    Action action;
    std::string path_part;
  };

  // Counts the call, runs the matching actions and answers the error it must fail with, if any.
  std::optional<std::string> enter(DiskOp op, std::vector<std::filesystem::path> paths);

  mutable std::mutex mutex_;
  std::array<int, disk_op_count> calls_{};
  std::vector<Failure> failures_;
  std::vector<Before> befores_;
  std::atomic<bool> refuses_exchange_{false};
};

// Puts a disk in place of the one in use for the scope, and the one it replaced back after.
using ScopedDisk = platform::DiskInUse;

}  // namespace quindle::test
