#pragma once

// The Disk of the system itself, which system_disk() answers: its methods are defined in the OS
// file of the disk (disk_linux.cpp, disk_windows.cpp), the ones std::filesystem and stdio do alike
// on every OS in disk.cpp. Inside the room only; a call from one method to another stays on the
// system, so a test's disk sees each call of the program once.

#include <cstdio>

#include "platform/disk.h"

namespace quindle::platform::detail {

// Opens a file with a C stdio mode ("rb", "wb"); the caller closes it. Fails with the OS error
// text.
Result<std::FILE*> open_file(const std::filesystem::path& file, const char* mode);

// Hands what has been written to a file of size bytes, opened for writing, to the disk without
// waiting for it, so that a flush later mostly finds it written; copy_file does the same for its
// copies. Only a large file is started: each start is a request of its own to the disk, and small
// files are better left for the flush, which takes many at once. Fails with the OS error text of
// the stdio flush; a system that cannot start the writing early leaves it for the flush.
Result<void> start_writing_out(std::FILE* file, std::uint64_t size);

class SystemDisk final : public Disk {
 public:
  Result<std::string> read_file(const std::filesystem::path& file,
                                std::uint64_t max_bytes) override;
  Result<void> write_file(const std::filesystem::path& file, std::string_view bytes) override;
  Result<void> write_file_atomically(const std::filesystem::path& file,
                                     std::string_view bytes) override;
  Result<bool> create_new_file(const std::filesystem::path& file, std::string_view bytes) override;
  Result<FileStatus> file_status(const std::filesystem::path& path) override;
  Result<FileStatus> link_status(const std::filesystem::path& path) override;
  Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) override;
  Result<std::vector<DatedEntry>> list_with_status(const std::filesystem::path& folder) override;
  Result<std::vector<DatedEntry>> list_with_link_status(
      const std::filesystem::path& folder) override;
  Result<std::vector<std::filesystem::path>> list_names(
      const std::filesystem::path& folder) override;
  Result<void> copy_file(const std::filesystem::path& source,
                         const std::filesystem::path& destination) override;
  Result<void> set_mtime(const std::filesystem::path& path, const FileTime& time) override;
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
  Result<File> open_for_reading(const std::filesystem::path& file) override;
  Result<File> create_for_writing(const std::filesystem::path& file) override;
  Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                                 std::string_view prefix) override;
  Result<TempFile> make_temp_file(const std::filesystem::path& folder,
                                  std::string_view prefix) override;
};

}  // namespace quindle::platform::detail
