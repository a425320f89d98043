#pragma once

// The platform room, the ground floor above common: everything that differs between operating
// systems sits behind its functions, one header per concern (os_error, path_text, places, disk,
// secret, terminal, process, socket, desktop, interrupts, library, user_path), each with a Linux
// and a Windows file that CMake picks. Subsystems never test the OS themselves.
//
// This one is the disk. Every operation that touches the file system goes through one Disk, the
// system's unless a test put another in its place, so that a test can make any step fail or act
// between two steps without a real fault of the file system.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quindle::platform {

// A modification time at the file system's full resolution: whole seconds since 1970-01-01 UTC
// (negative before it) and the nanoseconds into that second, 0 to 999999999.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

// What the folder operations need to know of a path.
struct FileStatus {
  FileTime mtime;
  bool directory = false;
  bool regular = false;
  std::uint64_t device = 0;  // device and inode together name the file itself
  std::uint64_t inode = 0;
  std::uint64_t size = 0;   // bytes, for a regular file
  std::uint32_t mode = 0;   // permission bits; on Windows the attributes a copy keeps
  std::uint64_t links = 1;  // how many names the file has
};

// One entry of a directory listing and whether it is itself a directory (a link never is) or a
// link (a symbolic link, a junction).
struct FolderEntry {
  std::string name;
  bool directory = false;
  bool link = false;
};

// One entry of a directory listing with its own type, as list_folder gives it, and its metadata,
// or why it has none.
struct DatedEntry {
  std::string name;
  bool directory = false;
  Result<FileStatus> status;
  bool link = false;
};

// A private scratch file, open for reading and appending: made exclusively under an
// unpredictable name, readable and writable by the user only, and removed (name and content) when
// the object is released or destroyed, whichever way the work ended.
class TempFile {
 public:
  TempFile() = default;
  TempFile(std::intptr_t handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept
      : handle_(std::exchange(other.handle_, no_handle)),
        path_(std::move(other.path_)),
        size_(std::exchange(other.size_, 0)) {}
  TempFile& operator=(TempFile&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, no_handle);
      path_ = std::move(other.path_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { release(); }
  void release();

  const std::filesystem::path& path() const { return path_; }
  // The bytes appended so far.
  std::uint64_t size() const { return size_; }
  // Appends bytes at the end. Fails with the OS error text (the file may then hold part of them).
  Result<void> append(std::string_view bytes);
  // Fills out with exactly length bytes from offset, which must lie within size(). Fails with
  // the OS error text.
  Result<void> read_at(std::uint64_t offset, void* out, std::size_t length) const;
  // Empties the file, for content that has to start over. Fails with the OS error text.
  Result<void> truncate();

 private:
  static constexpr std::intptr_t no_handle = -1;
  std::intptr_t handle_ = no_handle;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
};

// A file open for streaming, closed when destroyed; close() tells whether the last writes made it.
class File {
 public:
  File() = default;
  explicit File(std::FILE* file) : file_(file) {}
  File(File&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      ignore_failure(close());
      file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { ignore_failure(close()); }

  // Reads up to size bytes and answers how many: fewer only at the end. Fails with the OS error
  // text.
  Result<std::size_t> read(void* out, std::size_t size);
  // Writes every byte. Fails with the OS error text.
  Result<void> write(const void* data, std::size_t size);
  // Hands what has been written to a file of size bytes to the disk without waiting for it, so
  // that a flush later mostly finds it written; only a large file is started, small ones are
  // better left to the flush, which takes many at once. Fails with the OS error text.
  Result<void> start_writing_out(std::uint64_t size);
  // Closes the file. Fails with the OS error text when the buffered writes could not be made.
  Result<void> close();

 private:
  std::FILE* file_ = nullptr;
};

// An exclusive advisory lock on a file, held until the object is released or destroyed (or the
// process ends, however it ends).
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, no_handle);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }
  void release();

 private:
  static constexpr std::intptr_t no_handle = -1;
  std::intptr_t handle_ = no_handle;
};

// The file system as the program sees it. Each method has the contract of the free function of
// its name below, which calls it on disk_in_use(); none throws.
class Disk {
 public:
  Disk() = default;
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;
  virtual ~Disk() = default;

  virtual Result<std::string> read_file(const std::filesystem::path& file,
                                        std::uint64_t max_bytes) = 0;
  virtual Result<void> write_file(const std::filesystem::path& file, std::string_view bytes) = 0;
  virtual Result<void> write_file_atomically(const std::filesystem::path& file,
                                             std::string_view bytes) = 0;
  virtual Result<bool> create_new_file(const std::filesystem::path& file,
                                       std::string_view bytes) = 0;
  virtual Result<FileStatus> file_status(const std::filesystem::path& path) = 0;
  virtual Result<FileStatus> link_status(const std::filesystem::path& path) = 0;
  virtual Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) = 0;
  virtual Result<std::vector<DatedEntry>> list_with_status(const std::filesystem::path& folder) = 0;
  virtual Result<std::vector<DatedEntry>> list_with_link_status(
      const std::filesystem::path& folder) = 0;
  virtual Result<std::vector<std::filesystem::path>> list_names(
      const std::filesystem::path& folder) = 0;
  virtual Result<void> copy_file(const std::filesystem::path& source,
                                 const std::filesystem::path& destination) = 0;
  virtual Result<void> set_mtime(const std::filesystem::path& path, const FileTime& time) = 0;
  virtual Result<void> flush_files(const std::vector<std::filesystem::path>& files) = 0;
  virtual Result<void> flush_folder(const std::filesystem::path& folder) = 0;
  virtual Result<void> flush_folders(const std::vector<std::filesystem::path>& folders) = 0;
  virtual Result<bool> exchange_paths(const std::filesystem::path& a,
                                      const std::filesystem::path& b) = 0;
  virtual Result<void> rename_path(const std::filesystem::path& from,
                                   const std::filesystem::path& to) = 0;
  virtual Result<void> remove_entry(const std::filesystem::path& path) = 0;
  virtual Result<std::filesystem::path> link_target(const std::filesystem::path& path) = 0;
  virtual bool remove_tree(const std::filesystem::path& path) = 0;
  virtual Result<void> hard_link(const std::filesystem::path& existing,
                                 const std::filesystem::path& link) = 0;
  virtual Result<void> make_folders(const std::filesystem::path& folder) = 0;
  virtual Result<File> open_for_reading(const std::filesystem::path& file) = 0;
  virtual Result<File> create_for_writing(const std::filesystem::path& file) = 0;
  // platform/places.h's make_private_dir.
  virtual Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                                         std::string_view prefix) = 0;
  virtual Result<TempFile> make_temp_file(const std::filesystem::path& folder,
                                          std::string_view prefix) = 0;
};

// The disk the program runs on.
Disk& system_disk();
// The disk every free function below goes through: the system's unless a DiskInUse put another in
// its place.
Disk& disk_in_use();

// Puts a disk in place of the one in use for as long as it lives, and the one it replaced back
// when it goes, so that no test can leave its disk behind. The disk must outlive it. Not for use
// while other threads touch files.
class DiskInUse {
 public:
  explicit DiskInUse(Disk& disk);
  ~DiskInUse();
  DiskInUse(const DiskInUse&) = delete;
  DiskInUse& operator=(const DiskInUse&) = delete;

 private:
  Disk* replaced_;
};

// The operations below go through disk_in_use() unless they say otherwise.

// The whole content of a regular file, links followed. Fails at once, without waiting on it, with
// "<file> is not a regular file" for a folder, FIFO, socket or device; with "<file> is larger than
// <max_bytes> bytes" past the limit; otherwise with the OS error text.
Result<std::string> read_file(const std::filesystem::path& file, std::uint64_t max_bytes);

// Creates a file or truncates an existing one and writes bytes into it (plain permissions).
Result<void> write_file(const std::filesystem::path& file, std::string_view bytes);

// Creates a file that is not there yet and writes bytes into it (plain permissions); answers
// false, writing nothing, when the file already exists, so that of two processes creating it at
// once only one does. Fails with the OS error text.
Result<bool> create_new_file(const std::filesystem::path& file, std::string_view bytes);

// Replaces a file's content so that an interruption leaves either the old or the new content:
// temporary file in the same folder, flushed, renamed over. The file is private to the user.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// The metadata of a path, links followed. Fails with the OS error text.
Result<FileStatus> file_status(const std::filesystem::path& path);
// The same of the path itself: a link is described as neither a directory nor a regular file.
Result<FileStatus> link_status(const std::filesystem::path& path);

// Lists a directory, taking each entry's own type from the listing where the file system gives it.
// Fails with the OS error text when the directory cannot be opened or read.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// Lists a directory and reads each entry's metadata (links followed) relative to it, which is
// cheaper than by full path. Fails with the OS error text when the directory cannot be opened or
// read.
Result<std::vector<DatedEntry>> list_with_status(const std::filesystem::path& folder);
// The same with each entry's own metadata, as link_status gives it.
Result<std::vector<DatedEntry>> list_with_link_status(const std::filesystem::path& folder);

// Each entry's name as the system holds it, for a walk that must reach names with no exact UTF-8
// form (which list_folder can only stand in for). Fails with the OS error text.
Result<std::vector<std::filesystem::path>> list_names(const std::filesystem::path& folder);

// Copies one file's content, permission bits and modification time (full resolution) to
// destination, replacing a file there; a link is followed. Fails with the OS error text.
Result<void> copy_file(const std::filesystem::path& source,
                       const std::filesystem::path& destination);

// Sets the modification time of a path itself (a folder's too), leaving its access time. Fails
// with the OS error text.
Result<void> set_mtime(const std::filesystem::path& path, const FileTime& time);

// Puts the content of each file on the disk before answering, so that a power cut after a
// following rename cannot bring back a renamed file without its content. Where the system allows,
// several are flushed at once so the file system can take them together. Fails with the OS error
// text of the first that fails.
Result<void> flush_files(const std::vector<std::filesystem::path>& files);

// Puts a folder's entries (names made, removed or renamed in it) on the disk.
Result<void> flush_folder(const std::filesystem::path& folder);
// The same for many folders at once, as flush_files does for files.
Result<void> flush_folders(const std::vector<std::filesystem::path>& folders);

// Swaps the two existing paths in one step, so each path always holds one of the two entries.
// Answers false, changing nothing, when the file system cannot swap; fails on any other error.
Result<bool> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames a file or folder; a file at to is replaced. Fails with the OS error text.
Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes one file, link or empty folder; a missing one is fine. Fails with the OS error text.
Result<void> remove_entry(const std::filesystem::path& path);
// What the link at path points to, as it was written. Fails with the OS error text, also when
// path is no link.
Result<std::filesystem::path> link_target(const std::filesystem::path& path);

// Removes path and everything below it, which the program made: a folder without write permission
// or a read-only file is opened up first, a read-only file's attribute staying on its other names
// (a hard link made by a copy). Links are removed, not followed. On Windows names are reached
// through "\\?\" paths, so that a name Win32 would read as a device (aux.json) or trim (notes.)
// goes too. Every entry is tried once, so the call ends whatever it meets; answers whether the
// path is gone.
bool remove_tree(const std::filesystem::path& path);

// Gives an existing file a second name; both names share the one content. Fails with the OS error
// text, also when the two paths lie on different file systems.
Result<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);

// Creates a folder with any missing parents; an existing folder is fine.
Result<void> make_folders(const std::filesystem::path& folder);

// Opens an existing file for reading, unbuffered: read in large pieces. Fails with the OS error
// text.
Result<File> open_for_reading(const std::filesystem::path& file);
// Creates a file, or empties an existing one, for writing. Fails with the OS error text.
Result<File> create_for_writing(const std::filesystem::path& file);

// Creates folder/<prefix><random> as a TempFile, making the folder when missing. Fails with the
// OS error text.
Result<TempFile> make_temp_file(const std::filesystem::path& folder, std::string_view prefix);

// Built on the calls above: path_exists on file_status; absolute_path touches no file.
// Whether path leads to an entry, links followed: a link that leads nowhere is no entry.
bool path_exists(const std::filesystem::path& path);
// The path made absolute against the working folder as written, links left as they are; the
// path itself when the working folder cannot be read.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// append_to_capped_file makes its folders, reads and replaces through the calls above.

// Locks file (created if missing) unless another holder has it, in which case it answers nothing.
// Fails with the OS error text when the file cannot be opened or locked.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& file);

// Appends text to a file, creating the file and its folders when missing. When the file is then
// larger than limit bytes, only its newest half is kept, starting at a line's beginning.
Result<void> append_to_capped_file(const std::filesystem::path& file, std::string_view text,
                                   std::uint64_t limit);

// What append_to_capped_file keeps of an overgrown file: from the first line that begins in its
// second half; nothing when no line does.
std::string_view newest_half(std::string_view content);

}  // namespace quindle::platform
