#include "platform/windows_common.h"
// After windows.h, which windows_common.h brings.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/system_disk.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

namespace {

Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail(last_os_error());
    bytes.remove_prefix(written);
  }
  return {};
}

FileTime to_file_time(const FILETIME& time) {
  // 100-nanosecond ticks since 1601-01-01 UTC.
  constexpr std::int64_t ticks_to_1970 = 116444736000000000LL;
  std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime) -
      ticks_to_1970;
  std::int64_t seconds = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) rest += 10000000, --seconds;
  return FileTime{seconds, rest * 100};
}

Result<Handle> open_for_metadata(const fs::path& path) {
  // Backup semantics let a directory be opened; without FILE_FLAG_OPEN_REPARSE_POINT links are
  // followed to what they name.
  HANDLE handle = ::CreateFileW(w_path(path), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(file_error(path));
  return Handle(handle);
}

}  // namespace

namespace {

// prefix followed by eight letters or digits no one can predict.
Result<std::wstring> random_name(std::string_view prefix) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8];
  if (!BCRYPT_SUCCESS(
          ::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return fail("could not draw random bytes");
  std::string name(prefix);
  for (unsigned char byte : random) name += letters[byte % (sizeof letters - 1)];
  return wide(name);
}

}  // namespace

Result<fs::path> SystemDisk::make_private_dir(const fs::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = random_name(prefix);
    if (!name) return fail(name.error());
    auto path = parent / *name;
    // The folder inherits the user's own temporary folder's access rights.
    if (::CreateDirectoryW(w_path(path), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return fail(file_error(path));
  }
  return fail(os_error(ERROR_ALREADY_EXISTS));
}

Result<TempFile> SystemDisk::make_temp_file(const fs::path& folder, std::string_view prefix) {
  if (auto made = make_folders(folder); !made) return fail(made.error());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = random_name(prefix);
    if (!name) return fail(name.error());
    auto path = folder / *name;
    // Not shared, and gone when the handle closes even if the process is ended.
    HANDLE handle =
        ::CreateFileW(w_path(path), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
      return TempFile(reinterpret_cast<std::intptr_t>(handle), path);
    if (::GetLastError() != ERROR_FILE_EXISTS) return fail(file_error(path));
  }
  return fail(os_error(ERROR_FILE_EXISTS));
}

void TempFile::release() {
  if (handle_ == no_handle) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = no_handle;
  size_ = 0;
}

namespace {

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

}  // namespace

Result<void> TempFile::append(std::string_view bytes) {
  auto handle = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    // Positioned, as reads move the file pointer too.
    OVERLAPPED overlapped = at_offset(size_);
    if (!::WriteFile(handle, bytes.data(), chunk, &written, &overlapped))
      return fail(last_os_error());
    bytes.remove_prefix(written);
    size_ += written;
  }
  return {};
}

Result<void> TempFile::read_at(std::uint64_t offset, void* out, std::size_t length) const {
  auto handle = reinterpret_cast<HANDLE>(handle_);
  auto to = static_cast<char*>(out);
  while (length > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
    DWORD got = 0;
    OVERLAPPED overlapped = at_offset(offset);
    if (!::ReadFile(handle, to, chunk, &got, &overlapped)) return fail(last_os_error());
    if (got == 0) return fail(os_error(ERROR_HANDLE_EOF));
    to += got;
    offset += got;
    length -= got;
  }
  return {};
}

Result<void> TempFile::truncate() {
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileEndOfFileInfo, &end,
                                    sizeof end))
    return fail(last_os_error());
  size_ = 0;
  return {};
}

Result<std::FILE*> detail::open_file(const fs::path& file, const char* mode) {
  std::FILE* opened = ::_wfopen(w_path(file), wide(mode).c_str());
  // The C runtime keeps the Windows error beside its own errno.
  if (!opened) return fail(file_error(file, static_cast<DWORD>(_doserrno)));
  return opened;
}

// Windows has no way to start a file's writing without waiting for it; its cache writes it soon
// anyway, and the flush waits for the rest.
Result<void> detail::start_writing_out(std::FILE* file, std::uint64_t) {
  if (std::fflush(file) != 0) return fail(os_error(static_cast<int>(_doserrno)));
  return {};
}

Result<void> SystemDisk::write_file(const fs::path& file, std::string_view bytes) {
  Handle handle(::CreateFileW(w_path(file), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return fail(file_error(file));
  return write_all(handle.get(), bytes);
}

Result<bool> SystemDisk::create_new_file(const fs::path& file, std::string_view bytes) {
  Handle handle(::CreateFileW(w_path(file), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    auto error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    return fail(os_error(static_cast<int>(error)));
  }
  if (auto written = write_all(handle.get(), bytes); !written) return fail(written.error());
  return true;
}

Result<void> SystemDisk::write_file_atomically(const fs::path& file, std::string_view bytes) {
  auto folder = file.has_parent_path() ? file.parent_path() : fs::path(L".");
  auto staged = make_private_dir(folder, "." + utf8(file.filename().wstring()) + ".");
  if (!staged) return fail(staged.error());
  auto temporary = *staged / file.filename();
  Result<void> written;
  {
    Handle handle(::CreateFileW(w_path(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE)
      written = fail(file_error(temporary));
    else if (written = write_all(handle.get(), bytes); written && !::FlushFileBuffers(handle.get()))
      written = fail(last_os_error());
  }
  if (written && !::MoveFileExW(w_path(temporary), w_path(file),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    written = fail(file_error(file));
  remove_tree(*staged);
  return written;
}

namespace {

FileStatus status_of(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  FileStatus status;
  status.mtime = to_file_time(info.ftLastWriteTime);
  status.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.regular = !status.directory && ::GetFileType(handle) == FILE_TYPE_DISK;
  status.device = info.dwVolumeSerialNumber;
  status.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // The attributes a copy keeps stand for the permission bits Windows does not have.
  status.mode = info.dwFileAttributes &
                (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  status.links = info.nNumberOfLinks;
  return status;
}

}  // namespace

Result<FileStatus> SystemDisk::file_status(const fs::path& path) {
  auto handle = open_for_metadata(path);
  if (!handle) return fail(handle.error());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle->get(), &info)) return fail(file_error(path));
  auto status = status_of(handle->get(), info);
  status.regular = !status.directory;
  return status;
}

Result<FileStatus> SystemDisk::link_status(const fs::path& path) {
  HANDLE raw = ::CreateFileW(
      w_path(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail(file_error(path));
  Handle handle(raw);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.get(), &info)) return fail(file_error(path));
  auto status = status_of(handle.get(), info);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    status.directory = status.regular = false;
  return status;
}

namespace {

// Hands each entry of the folder that pattern ("\\?\<folder>\*") names, "." and ".." left out,
// to each: the one listing of the platform on Windows, on the "\\?\" form so that no depth and no
// name Win32 would misread ends a walk. Answers the error that ended the listing, ERROR_SUCCESS
// when it ran to the end.
template <class Each>
DWORD each_found(const std::wstring& pattern, Each each) {
  WIN32_FIND_DATAW found;
  FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (find.get() == INVALID_HANDLE_VALUE) return ::GetLastError();
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") each(found);
  } while (::FindNextFileW(find.get(), &found));
  DWORD code = ::GetLastError();
  return code == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : code;
}

std::wstring every_entry_of(const fs::path& folder) { return extended(folder / L"*"); }

}  // namespace

Result<std::vector<FolderEntry>> SystemDisk::list_folder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  DWORD code = each_found(every_entry_of(folder), [&](const WIN32_FIND_DATAW& found) {
    // A junction or directory link is not a directory of the tree itself.
    bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link;
    entries.push_back({utf8(found.cFileName), directory, link});
  });
  if (code != ERROR_SUCCESS) return fail(file_error(folder, code));
  return entries;
}

Result<std::vector<fs::path>> SystemDisk::list_names(const fs::path& folder) {
  std::vector<fs::path> names;
  DWORD code = each_found(every_entry_of(folder), [&](const WIN32_FIND_DATAW& found) {
    names.emplace_back(found.cFileName);
  });
  if (code != ERROR_SUCCESS) return fail(file_error(folder, code));
  return names;
}

namespace {

template <class Describe>
Result<std::vector<DatedEntry>> list_dated(Disk& disk, const fs::path& folder, Describe describe) {
  auto entries = disk.list_folder(folder);
  if (!entries) return fail(entries.error());
  std::vector<DatedEntry> dated;
  dated.reserve(entries->size());
  for (auto& entry : *entries) {
    auto path = folder / name_path(entry.name);
    Result<FileStatus> status = describe(path);
    if (!status) status = fail(naming_path(path, status.error()));
    dated.push_back({entry.name, entry.directory, std::move(status), entry.link});
  }
  return dated;
}

}  // namespace

Result<std::vector<DatedEntry>> SystemDisk::list_with_status(const fs::path& folder) {
  return list_dated(*this, folder, [this](const fs::path& path) { return file_status(path); });
}

Result<std::vector<DatedEntry>> SystemDisk::list_with_link_status(const fs::path& folder) {
  return list_dated(*this, folder, [this](const fs::path& path) { return link_status(path); });
}

Result<void> SystemDisk::copy_file(const fs::path& source, const fs::path& destination) {
  // CopyFileExW keeps the content, the attributes and the last-write time, and replaces a file
  // already at the destination.
  if (::CopyFileExW(w_path(source), w_path(destination), nullptr, nullptr, nullptr, 0)) return {};
  DWORD code = ::GetLastError();
  // Which of the two the error concerns: the source when it cannot be opened for reading as the
  // copy does (missing, in use, refused), else the destination.
  Handle reading(::CreateFileW(w_path(source), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  bool source_failed = reading.get() == INVALID_HANDLE_VALUE;
  return fail(named_os_error(source_failed ? source : destination, static_cast<int>(code)));
}

namespace {

HANDLE open_for_flush(const fs::path& file) {
  return ::CreateFileW(w_path(file), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Result<void> SystemDisk::flush_files(const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    Handle handle(open_for_flush(file));
    // A copied read-only file opens for writing only while its attribute is cleared.
    DWORD attributes = ::GetFileAttributesW(w_path(file));
    bool read_only = handle.get() == INVALID_HANDLE_VALUE &&
                     attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && ::SetFileAttributesW(w_path(file), attributes & ~FILE_ATTRIBUTE_READONLY))
      handle.reset(open_for_flush(file));
    bool flushed = handle.get() != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle.get());
    auto error = flushed ? std::string() : file_error_text(file);
    handle.reset();
    if (read_only) ::SetFileAttributesW(w_path(file), attributes);
    if (!flushed) return fail(error);
  }
  return {};
}

Result<void> SystemDisk::flush_folder(const fs::path&) {
  // NTFS logs a folder's entries with the renames themselves; folders cannot be flushed alone.
  return {};
}

Result<void> SystemDisk::flush_folders(const std::vector<fs::path>&) { return {}; }

Result<void> SystemDisk::set_mtime(const fs::path& path, const FileTime& time) {
  // Backup semantics open a folder as well as a file.
  Handle handle(::CreateFileW(w_path(path), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return fail(last_os_error());
  constexpr std::int64_t ticks_to_1970 = 116444736000000000LL;
  auto ticks =
      static_cast<std::uint64_t>(time.seconds * 10000000 + time.nanoseconds / 100 + ticks_to_1970);
  FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  if (!::SetFileTime(handle.get(), nullptr, nullptr, &written)) return fail(last_os_error());
  return {};
}

Result<bool> SystemDisk::exchange_paths(const fs::path&, const fs::path&) {
  // No one-step swap of two directories: the caller uses its recoverable two-rename sequence.
  return false;
}

Result<std::string> SystemDisk::read_file(const fs::path& file, std::uint64_t max_bytes) {
  // Backup semantics open a folder too, so it is refused by type like a pipe or device.
  Handle handle(::CreateFileW(w_path(file), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return fail(file_error(file));
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail(utf8(file.wstring()) + " is not a regular file");
  auto too_large = [&] {
    return fail(utf8(file.wstring()) + " is larger than " + std::to_string(max_bytes) + " bytes");
  };
  std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return too_large();
  std::string content;
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return fail(file_error(file));
    if (got == 0) break;
    if (content.size() + got > max_bytes) return too_large();
    content.append(buffer.data(), got);
  }
  return content;
}

Result<void> SystemDisk::make_folders(const fs::path& folder) {
  // Made one level at a time with CreateDirectoryW, so a failure reads as Windows' own text.
  fs::path made;
  for (const auto& part : folder.lexically_normal()) {
    made /= part;
    if (!made.has_relative_path() || part.empty()) continue;
    if (::CreateDirectoryW(w_path(made), nullptr)) continue;
    DWORD code = ::GetLastError();
    DWORD attributes = ::GetFileAttributesW(w_path(made));
    bool folder_there =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) return fail(os_error(code));
    if (!folder_there) return fail(os_error(code));
  }
  return {};
}

Result<void> append_to_capped_file(const fs::path& file, std::string_view text,
                                   std::uint64_t limit) {
  if (auto made = make_folders(file.parent_path()); !made) return made;
  LARGE_INTEGER size{};
  {
    Handle handle(::CreateFileW(w_path(file), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) return fail(last_os_error());
    if (auto written = write_all(handle.get(), text); !written) return written;
    if (!::GetFileSizeEx(handle.get(), &size)) return fail(last_os_error());
  }
  if (static_cast<std::uint64_t>(size.QuadPart) <= limit) return {};

  // Bounded by what was just seen, in case another writer keeps appending.
  auto content = read_file(file, static_cast<std::uint64_t>(size.QuadPart) + limit);
  if (!content) return fail(content.error());
  return write_file_atomically(file, newest_half(*content));
}

// Replacing folders: the locks that keep two runs apart, and removing a tree the program made.

void FileLock::release() {
  // Closing the handle lets go of the byte-range lock.
  if (handle_ != no_handle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = no_handle;
}

Result<std::optional<FileLock>> try_lock_file(const fs::path& file) {
  HANDLE raw = ::CreateFileW(w_path(file), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail(file_error(file));
  Handle handle(raw);
  OVERLAPPED whole{};
  if (::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole))
    return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(handle.release())));
  if (::GetLastError() == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
  return fail(last_os_error());
}

namespace {

// A read-only file is removed through a handle: the attribute is the file's, shared by its other
// names (hard links a copy made), so it is lifted only while this name's removal is asked for and
// put back before the handle closes and the name goes.
bool remove_read_only_file(const std::wstring& file, DWORD attributes) {
  Handle handle(::CreateFileW(file.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return false;
  // Times of zero leave the file's times as they are.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY)
                             ? attributes & ~FILE_ATTRIBUTE_READONLY
                             : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic))
    return false;
  FILE_DISPOSITION_INFO disposition{TRUE};
  bool removed = ::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                              sizeof disposition);
  basic.FileAttributes = attributes;
  ::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic);
  return removed;
}

// One entry that is not a folder to walk into: a file, or a link of any kind (removed itself).
bool remove_found(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (::RemoveDirectoryW(path.c_str())) return true;
    return (attributes & FILE_ATTRIBUTE_READONLY) &&
           ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
           ::RemoveDirectoryW(path.c_str());
  }
  if (::DeleteFileW(path.c_str())) return true;
  return (attributes & FILE_ATTRIBUTE_READONLY) && remove_read_only_file(path, attributes);
}

}  // namespace

bool SystemDisk::remove_tree(const fs::path& path) {
  std::wstring root = extended(path);
  DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return remove_found(root, attributes);
  // Walked without recursion, so no depth of folders can exhaust the stack; each folder is listed
  // once and removed after everything found in it.
  std::vector<std::pair<std::wstring, DWORD>> to_list{{root, attributes}};
  std::vector<std::pair<std::wstring, DWORD>> listed;
  bool removed = true;
  while (!to_list.empty()) {
    auto folder = std::move(to_list.back());
    to_list.pop_back();
    // A folder that cannot be listed is still tried: its removal then fails on its own.
    each_found(folder.first + L"\\*", [&](const WIN32_FIND_DATAW& found) {
      auto entry = folder.first + L"\\" + found.cFileName;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        to_list.emplace_back(std::move(entry), found.dwFileAttributes);
      else
        removed = remove_found(entry, found.dwFileAttributes) && removed;
    });
    listed.push_back(std::move(folder));
  }
  for (auto folder = listed.rbegin(); folder != listed.rend(); ++folder)
    removed = remove_found(folder->first, folder->second) && removed;
  return removed;
}

Result<void> SystemDisk::hard_link(const fs::path& existing, const fs::path& link) {
  if (!::CreateHardLinkW(w_path(link), w_path(existing), nullptr))
    return fail(file_error(existing));
  return {};
}

}  // namespace quindle::platform
