#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "platform/linux_common.h"
#include "platform/os_error.h"
#include "platform/system_disk.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

Result<fs::path> SystemDisk::make_private_dir(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error(errno));
  return fs::path(pattern);
}

Result<TempFile> SystemDisk::make_temp_file(const fs::path& folder, std::string_view prefix) {
  if (auto made = make_folders(folder); !made) return fail(made.error());
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  // mkstemp opens with O_EXCL and mode 0600.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  return TempFile(fd, fs::path(pattern));
}

void TempFile::release() {
  if (handle_ == no_handle) return;
  ::close(static_cast<int>(handle_));
  ::unlink(path_.c_str());
  handle_ = no_handle;
  size_ = 0;
}

Result<void> TempFile::append(std::string_view bytes) {
  auto written = write_all(static_cast<int>(handle_), bytes);
  if (written) size_ += bytes.size();
  return written;
}

Result<void> TempFile::read_at(std::uint64_t offset, void* out, std::size_t length) const {
  auto to = static_cast<char*>(out);
  while (length > 0) {
    auto got = ::pread(static_cast<int>(handle_), to, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error(errno));
    if (got == 0) return fail(os_error(EIO));
    to += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return {};
}

Result<void> TempFile::truncate() {
  // Appends write at the file position, which has to come back to the start as well.
  if (::ftruncate(static_cast<int>(handle_), 0) != 0 ||
      ::lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0)
    return fail(os_error(errno));
  size_ = 0;
  return {};
}

Result<std::FILE*> detail::open_file(const fs::path& file, const char* mode) {
  errno = 0;
  std::FILE* opened = std::fopen(file.c_str(), mode);
  if (!opened) return fail(os_error(errno));
  return opened;
}

namespace {

// Below this a file waits for the flush, which takes many at once.
constexpr std::uint64_t early_writing_bytes = 256 * 1024;

void start_writeback(int fd, std::uint64_t size) {
  if (size >= early_writing_bytes) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

Result<void> detail::start_writing_out(std::FILE* file, std::uint64_t size) {
  if (std::fflush(file) != 0) return fail(os_error(errno));
  start_writeback(::fileno(file), size);
  return {};
}

Result<void> SystemDisk::write_file(const fs::path& file, std::string_view bytes) {
  int raw = ::open(c_path(file), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (raw < 0) return fail(os_error(errno));
  Fd fd(raw);
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (::close(fd.release()) != 0) return fail(os_error(errno));
  return {};
}

Result<bool> SystemDisk::create_new_file(const fs::path& file, std::string_view bytes) {
  int raw = ::open(c_path(file), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (raw < 0 && errno == EEXIST) return false;
  if (raw < 0) return fail(os_error(errno));
  Fd fd(raw);
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  if (::close(fd.release()) != 0) return fail(os_error(errno));
  return true;
}

Result<void> SystemDisk::write_file_atomically(const fs::path& file, std::string_view bytes) {
  auto folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(os_error(errno));
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(os_error(errno));
  if (::close(fd) != 0 && written) written = fail(os_error(errno));
  if (written && ::rename(pattern.c_str(), c_path(file)) != 0) written = fail(os_error(errno));
  if (!written) {
    ::unlink(pattern.c_str());
    return written;
  }
  // The rename is only durable once the folder's entry is on disk too.
  if (int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

namespace {

FileStatus to_file_status(const struct stat& info) {
  return FileStatus{{info.st_mtim.tv_sec, info.st_mtim.tv_nsec},
                    S_ISDIR(info.st_mode),
                    S_ISREG(info.st_mode),
                    static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino),
                    static_cast<std::uint64_t>(info.st_size),
                    static_cast<std::uint32_t>(info.st_mode & 07777),
                    static_cast<std::uint64_t>(info.st_nlink)};
}

}  // namespace

Result<FileStatus> SystemDisk::file_status(const fs::path& path) {
  struct stat info;
  if (::stat(c_path(path), &info) != 0) return fail(os_error(errno));
  return to_file_status(info);
}

Result<FileStatus> SystemDisk::link_status(const fs::path& path) {
  struct stat info;
  if (::lstat(c_path(path), &info) != 0) return fail(os_error(errno));
  return to_file_status(info);
}

namespace {

// Lists a folder without "." and "..", handing each entry to visit with the folder's descriptor;
// visit answers false to stop the listing with the error it has set. The entries are read straight
// from the descriptor: opendir asks for the folder's status first, one call more for every folder
// of every walk.
template <class Visit>
Result<void> for_each_entry(const fs::path& folder, Visit visit) {
  Fd fd(::open(c_path(folder), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  alignas(dirent64) char buffer[32768];
  for (;;) {
    auto got = ::getdents64(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error(errno));
    if (got == 0) return {};
    for (decltype(got) offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (auto visited = visit(fd.get(), *entry); !visited) return visited;
    }
  }
}

}  // namespace

Result<std::vector<FolderEntry>> SystemDisk::list_folder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  auto listed = for_each_entry(folder, [&](int fd, const dirent64& entry) -> Result<void> {
    bool directory = entry.d_type == DT_DIR;
    bool link = entry.d_type == DT_LNK;
    if (entry.d_type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(named_os_error(folder / entry.d_name, errno));
      directory = S_ISDIR(info.st_mode);
      link = S_ISLNK(info.st_mode);
    }
    entries.push_back({entry.d_name, directory, link});
    return {};
  });
  if (!listed) return fail(listed.error());
  return entries;
}

Result<std::vector<fs::path>> SystemDisk::list_names(const fs::path& folder) {
  std::vector<fs::path> names;
  auto listed = for_each_entry(folder, [&](int, const dirent64& entry) -> Result<void> {
    names.emplace_back(entry.d_name);
    return {};
  });
  if (!listed) return fail(listed.error());
  return names;
}

namespace {

// The entry's own type, not what a link leads to (a folder, a link or something else), read from
// the listing where the file system gives it there.
struct OwnType {
  bool directory = false;
  bool link = false;
};

OwnType own_type(int fd, const dirent64& entry) {
  if (entry.d_type != DT_UNKNOWN) return {entry.d_type == DT_DIR, entry.d_type == DT_LNK};
  struct stat own;
  if (::fstatat(fd, entry.d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return {S_ISDIR(own.st_mode), S_ISLNK(own.st_mode)};
}

Result<std::vector<DatedEntry>> list_dated(const fs::path& folder, int flags) {
  std::vector<DatedEntry> entries;
  auto listed = for_each_entry(folder, [&](int fd, const dirent64& entry) -> Result<void> {
    struct stat info;
    Result<FileStatus> status = ::fstatat(fd, entry.d_name, &info, flags) == 0
                                    ? Result<FileStatus>(to_file_status(info))
                                    : fail(named_os_error(folder / entry.d_name, errno));
    auto own = own_type(fd, entry);
    entries.push_back({entry.d_name, own.directory, std::move(status), own.link});
    return {};
  });
  if (!listed) return fail(listed.error());
  return entries;
}

}  // namespace

Result<std::vector<DatedEntry>> SystemDisk::list_with_status(const fs::path& folder) {
  return list_dated(folder, 0);
}

Result<std::vector<DatedEntry>> SystemDisk::list_with_link_status(const fs::path& folder) {
  return list_dated(folder, AT_SYMLINK_NOFOLLOW);
}

namespace {

// A file copied with write-only permissions can still be opened for writing.
int open_to_flush(const fs::path& file) {
  int fd = ::open(c_path(file), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(c_path(file), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

// Several waits at once let the file system put them into one journal commit and the disk
// answer them with one cache flush, where one after the other each pays for its own.
constexpr std::size_t flush_threads = 64;

}  // namespace

namespace {

// Runs flush_one over the paths on up to flush_threads threads; the first error wins.
template <class FlushOne>
Result<void> flush_side_by_side(const std::vector<fs::path>& paths, FlushOne flush_one) {
  std::vector<int> errors(flush_threads, 0);
  auto flush_share = [&](std::size_t share) {
    for (std::size_t i = share; i < paths.size() && errors[share] == 0; i += flush_threads)
      errors[share] = flush_one(paths[i]);
  };
  std::vector<std::thread> helpers;
  std::size_t share = 1;
  for (; share < flush_threads && share < paths.size(); ++share) {
    try {
      helpers.emplace_back(flush_share, share);
    } catch (const std::system_error&) {
      break;  // the shares no thread took are flushed here
    }
  }
  for (std::size_t left = share; left < flush_threads && left < paths.size(); ++left)
    flush_share(left);
  flush_share(0);
  for (auto& helper : helpers) helper.join();
  for (int error : errors)
    if (error != 0) return fail(os_error(error));
  return {};
}

// The errno of flushing one folder, or 0.
int flush_one_folder(const fs::path& folder) {
  Fd fd(::open(c_path(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return errno;
  return 0;
}

}  // namespace

Result<void> SystemDisk::flush_files(const std::vector<fs::path>& files) {
  return flush_side_by_side(files, [](const fs::path& file) {
    Fd fd(open_to_flush(file));
    if (fd.get() < 0 || ::fdatasync(fd.get()) != 0) return errno;
    return 0;
  });
}

Result<void> SystemDisk::flush_folder(const fs::path& folder) {
  if (int error = flush_one_folder(folder); error != 0) return fail(os_error(error));
  return {};
}

Result<void> SystemDisk::flush_folders(const std::vector<fs::path>& folders) {
  return flush_side_by_side(folders, flush_one_folder);
}

namespace {

// Copies up to the size the source had when opened; a file that grows meanwhile is not chased.
Result<void> copy_content(int from, int to, off_t size) {
  // The kernel copies in place where it can; other file system pairs fall back to a buffer.
  bool in_kernel = true;
  std::vector<char> buffer;
  off_t done = 0;
  while (done < size) {
    ssize_t copied = -1;
    if (in_kernel) {
      copied = ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(size - done), 0);
      if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                         errno == EOPNOTSUPP || errno == EPERM)) {
        in_kernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(1 << 17);
      copied = ::read(from, buffer.data(), buffer.size());
      if (copied > 0) {
        if (auto written =
                write_all(to, std::string_view(buffer.data(), static_cast<size_t>(copied)));
            !written)
          return written;
      }
    }
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0) return fail(os_error(errno));
    if (copied == 0) break;
    done += copied;
  }
  return {};
}

// The process's file creation mask, read without changing it (umask() would, for a moment, for
// every thread).
mode_t creation_mask() {
  static const mode_t mask = [] {
    if (auto status = system_disk().read_file("/proc/self/status", 1 << 20)) {
      if (auto at = status->find("Umask:"); at != std::string::npos)
        return static_cast<mode_t>(std::strtoul(status->c_str() + at + 6, nullptr, 8));
    }
    return static_cast<mode_t>(07777);  // unknown: always set the mode explicitly
  }();
  return mask;
}

}  // namespace

Result<void> SystemDisk::copy_file(const fs::path& source, const fs::path& destination) {
  // Non-blocking, so that a named pipe met in a tree cannot stall the copy.
  int raw_from = ::open(c_path(source), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // The player is told which file: the one read up to here, the one written after.
  if (raw_from < 0) return fail(named_os_error(source, errno));
  Fd from(raw_from);
  struct stat info;
  if (::fstat(from.get(), &info) != 0) return fail(named_os_error(source, errno));
  if (S_ISDIR(info.st_mode)) return fail(named_os_error(source, EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(named_os_error(source, EINVAL));
  mode_t mode = info.st_mode & 07777;
  bool created = true;
  int raw_to = ::open(c_path(destination), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (raw_to < 0 && errno == EEXIST) {
    created = false;
    raw_to = ::open(c_path(destination), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  if (raw_to < 0) return fail(named_os_error(destination, errno));
  Fd to(raw_to);
  if (auto copied = copy_content(from.get(), to.get(), info.st_size); !copied)
    return fail(naming_path(destination, copied.error()));
  // A new file already has the mode unless the creation mask took bits away.
  if ((!created || (mode & creation_mask()) != 0) && ::fchmod(to.get(), mode) != 0)
    return fail(named_os_error(destination, errno));
  timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(to.get(), times) != 0) return fail(named_os_error(destination, errno));
  // Copies are flushed before they are used; starting now lets the disk work beside the copy.
  start_writeback(to.get(), static_cast<std::uint64_t>(info.st_size));
  // Some file systems report a failed write only when the file is closed.
  if (::close(to.release()) != 0) return fail(named_os_error(destination, errno));
  return {};
}

Result<void> SystemDisk::set_mtime(const fs::path& path, const FileTime& time) {
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(time.seconds), time.nanoseconds}};
  if (::utimensat(AT_FDCWD, c_path(path), times, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(os_error(errno));
  return {};
}

Result<bool> SystemDisk::exchange_paths(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, c_path(a), AT_FDCWD, c_path(b), RENAME_EXCHANGE) == 0) return true;
  // Kernels and file systems without the swap report it as not supported in one of these ways.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP) return false;
  return fail(os_error(errno));
}

Result<std::string> SystemDisk::read_file(const fs::path& file, std::uint64_t max_bytes) {
  // Opening without blocking keeps a FIFO from holding the open until a writer appears.
  Fd fd(::open(c_path(file), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return fail(os_error(errno));
  if (!S_ISREG(status.st_mode)) return fail(file.string() + " is not a regular file");
  auto too_large = [&] {
    return fail(file.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  };
  if (static_cast<std::uint64_t>(status.st_size) > max_bytes) return too_large();
  std::string content;
  std::array<char, 65536> buffer;
  for (;;) {
    auto got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error(errno));
    if (got == 0) break;
    // The size seen before reading may have grown since, and /proc files report none.
    if (content.size() + static_cast<size_t>(got) > max_bytes) return too_large();
    content.append(buffer.data(), static_cast<size_t>(got));
  }
  return content;
}

Result<void> SystemDisk::make_folders(const fs::path& folder) {
  if (folder.empty()) return fail(os_error(ENOENT));
  // Copies make each folder right after its parent, so one call is mostly enough.
  if (::mkdir(c_path(folder), 0777) == 0) return {};
  // Parents first; one that exists already is left to the check at the end.
  fs::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(c_path(made), 0777) != 0 && errno != EEXIST) return fail(os_error(errno));
  }
  struct stat info;
  if (::stat(c_path(folder), &info) != 0) return fail(os_error(errno));
  if (!S_ISDIR(info.st_mode)) return fail(os_error(ENOTDIR));
  return {};
}

Result<void> append_to_capped_file(const fs::path& file, std::string_view text,
                                   std::uint64_t limit) {
  if (auto made = make_folders(file.parent_path()); !made) return made;
  Fd fd(::open(c_path(file), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error(errno));
  if (auto written = write_all(fd.get(), text); !written) return written;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error(errno));
  if (static_cast<std::uint64_t>(info.st_size) <= limit) return {};

  // Bounded by what was just seen, in case another writer keeps appending.
  auto content = read_file(file, static_cast<std::uint64_t>(info.st_size) + limit);
  if (!content) return fail(content.error());
  return write_file_atomically(file, newest_half(*content));
}

// Replacing folders: the locks that keep two runs apart, and removing a tree the program made.

void FileLock::release() {
  // Closing the only descriptor of the open file lets go of its flock.
  if (handle_ != no_handle) ::close(static_cast<int>(handle_));
  handle_ = no_handle;
}

Result<std::optional<FileLock>> try_lock_file(const fs::path& file) {
  auto locked = lock_now(file);
  if (!locked) return fail(locked.error());
  if (!*locked) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(**locked));
}

namespace {

// Unlinking needs write permission on the folder only, so only folders are opened up, never a
// file whose mode its other names share.
void allow_removal(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
  if (auto entries = system_disk().list_folder(path)) {
    for (const auto& entry : *entries)
      if (entry.directory) allow_removal(path / entry.name);
  }
}

}  // namespace

bool SystemDisk::remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (!error) return true;
  allow_removal(path);
  error.clear();
  fs::remove_all(path, error);
  return !error;
}

Result<void> SystemDisk::hard_link(const fs::path& existing, const fs::path& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace quindle::platform
