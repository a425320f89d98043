// The disk in use and the calls through it, and the disk operations std::filesystem and stdio
// already do alike on every OS.
#include "platform/disk.h"

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/places.h"
#include "platform/system_disk.h"

namespace fs = std::filesystem;

namespace quindle::platform {
namespace {

// Null while the system's disk is in use. Helper threads of a call read it too, so it is atomic.
std::atomic<Disk*> installed_disk = nullptr;

}  // namespace

// Built on first use, which the language makes safe between threads, so it also works while other
// static objects are still being set up.
Disk& system_disk() {
  static detail::SystemDisk disk;
  return disk;
}

// The acquire load pairs with the release in DiskInUse, so a helper thread that sees an installed
// disk sees it fully built.
Disk& disk_in_use() {
  Disk* disk = installed_disk.load(std::memory_order_acquire);
  return disk ? *disk : system_disk();
}

// Remembers the disk it displaced, so scopes nest and must end in reverse order. The system's disk
// is stored as null, and any other must outlive the scope, which holds only its address.
DiskInUse::DiskInUse(Disk& disk)
    : replaced_(installed_disk.exchange(&disk == &system_disk() ? nullptr : &disk,
                                        std::memory_order_acq_rel)) {}

DiskInUse::~DiskInUse() { installed_disk.store(replaced_, std::memory_order_release); }

// Like the forwarding functions below, it looks up the disk anew on every call, so a disk
// installed between two calls serves the second one.
Result<std::string> read_file(const fs::path& file, std::uint64_t max_bytes) {
  return disk_in_use().read_file(file, max_bytes);
}

Result<void> write_file(const fs::path& file, std::string_view bytes) {
  return disk_in_use().write_file(file, bytes);
}

Result<void> write_file_atomically(const fs::path& file, std::string_view bytes) {
  return disk_in_use().write_file_atomically(file, bytes);
}

Result<bool> create_new_file(const fs::path& file, std::string_view bytes) {
  return disk_in_use().create_new_file(file, bytes);
}

Result<FileStatus> file_status(const fs::path& path) { return disk_in_use().file_status(path); }

Result<FileStatus> link_status(const fs::path& path) { return disk_in_use().link_status(path); }

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  return disk_in_use().list_folder(folder);
}

Result<std::vector<DatedEntry>> list_with_status(const fs::path& folder) {
  return disk_in_use().list_with_status(folder);
}

Result<std::vector<DatedEntry>> list_with_link_status(const fs::path& folder) {
  return disk_in_use().list_with_link_status(folder);
}

Result<std::vector<fs::path>> list_names(const fs::path& folder) {
  return disk_in_use().list_names(folder);
}

Result<void> copy_file(const fs::path& source, const fs::path& destination) {
  return disk_in_use().copy_file(source, destination);
}

Result<void> set_mtime(const fs::path& path, const FileTime& time) {
  return disk_in_use().set_mtime(path, time);
}

Result<void> flush_files(const std::vector<fs::path>& files) {
  return disk_in_use().flush_files(files);
}

Result<void> flush_folder(const fs::path& folder) { return disk_in_use().flush_folder(folder); }

Result<void> flush_folders(const std::vector<fs::path>& folders) {
  return disk_in_use().flush_folders(folders);
}

Result<bool> exchange_paths(const fs::path& a, const fs::path& b) {
  return disk_in_use().exchange_paths(a, b);
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  return disk_in_use().rename_path(from, to);
}

Result<void> remove_entry(const fs::path& path) { return disk_in_use().remove_entry(path); }

Result<fs::path> link_target(const fs::path& path) { return disk_in_use().link_target(path); }

bool remove_tree(const fs::path& path) { return disk_in_use().remove_tree(path); }

Result<void> hard_link(const fs::path& existing, const fs::path& link) {
  return disk_in_use().hard_link(existing, link);
}

Result<void> make_folders(const fs::path& folder) { return disk_in_use().make_folders(folder); }

Result<File> open_for_reading(const fs::path& file) { return disk_in_use().open_for_reading(file); }

Result<File> create_for_writing(const fs::path& file) {
  return disk_in_use().create_for_writing(file);
}

Result<fs::path> make_private_dir(const fs::path& parent, std::string_view prefix) {
  return disk_in_use().make_private_dir(parent, prefix);
}

Result<TempFile> make_temp_file(const fs::path& folder, std::string_view prefix) {
  return disk_in_use().make_temp_file(folder, prefix);
}

// Whatever makes file_status fail reads as false, so a caller that must tell absence from another
// error should ask file_status itself.
bool path_exists(const fs::path& path) { return file_status(path).has_value(); }

// Works from the process's current folder and not through the disk in use. The path need not
// exist, links are not resolved, and on failure the path comes back as given.
fs::path absolute_path(const fs::path& path) {
  std::error_code error;
  auto absolute = fs::absolute(path, error);
  return error ? path : absolute;
}

// Returns the whole lines at the end that fit in half the size, as a view into content that is
// valid only as long as the caller's text. Without a line break from the middle on, the result is
// empty, as it is for empty content.
std::string_view newest_half(std::string_view content) {
  // Rounds up, so the rest is never more than half: 11 bytes give 6, leaving at most 5.
  auto middle = content.size() - content.size() / 2;
  // Starts one byte early so that a line beginning exactly at the middle is kept: in
  // "aaaa\nbbbb\n" the middle is 5, the break at 4 is found, and "bbbb\n" remains.
  auto line_end = content.find('\n', middle > 0 ? middle - 1 : 0);
  return line_end == std::string_view::npos ? std::string_view() : content.substr(line_end + 1);
}

Result<void> detail::SystemDisk::rename_path(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // An existing file at the destination is replaced. The error_code form reports failures without
  // throwing.
  fs::rename(from, to, error);
  if (error) return fail(error_text(error));
  return {};
}

Result<void> detail::SystemDisk::remove_entry(const fs::path& path) {
  std::error_code error;
  // A missing path is not an error for fs::remove, so it counts as done. A link is removed itself,
  // not its target, and a folder that still has entries fails.
  fs::remove(path, error);
  if (error) return fail(error_text(error));
  return {};
}

Result<fs::path> detail::SystemDisk::link_target(const fs::path& path) {
  std::error_code error;
  // symlink_status looks at the link and does not follow it. The test is also false when the
  // status could not be read, so error decides which message is given.
  if (!fs::is_symlink(fs::symlink_status(path, error)))
    return fail(error ? error_text(error) : path_text(path) + " is no link");
  // Gives the target as the link stores it: a relative one stays relative to the link's folder.
  auto target = fs::read_symlink(path, error);
  if (error) return fail(error_text(error));
  return target;
}

Result<File> detail::SystemDisk::open_for_reading(const fs::path& file) {
  auto opened = open_file(file, "rb");
  if (!opened) return fail(opened.error());
  // Reads go straight into the caller's buffer; stdio's own would only add a copy.
  std::setvbuf(*opened, nullptr, _IONBF, 0);
  return File(*opened);
}

// Mode "wb" empties an existing file. Buffering is left as it is, unlike for reading, so a failed
// write may show only in File::close.
Result<File> detail::SystemDisk::create_for_writing(const fs::path& file) {
  auto opened = open_file(file, "wb");
  if (!opened) return fail(opened.error());
  return File(*opened);
}

Result<std::size_t> File::read(void* out, std::size_t size) {
  auto got = std::fread(out, 1, size, file_);
  // A short count alone is the end of the file, not a failure: with 3 bytes left, asking for 8
  // returns 3, and the next read 0. EIO stands in when stdio left errno at 0, which would
  // otherwise read as no error.
  if (got < size && std::ferror(file_)) return fail(os_error(errno ? errno : EIO));
  return got;
}

Result<void> File::write(const void* data, std::size_t size) {
  // Any short write fails, and how much got through is not reported.
  if (std::fwrite(data, 1, size, file_) != size) return fail(os_error(errno ? errno : EIO));
  return {};
}

Result<void> File::start_writing_out(std::uint64_t size) {
  return detail::start_writing_out(file_, size);
}

Result<void> File::close() {
  // Closing again is harmless and reports success, even if the first close failed.
  if (!file_) return {};
  // The pointer is cleared before the outcome is known, because fclose ends the stream even when
  // it fails. Buffered bytes are written here, so callers must check this result before counting
  // the file as written.
  if (std::fclose(std::exchange(file_, nullptr)) != 0) return fail(os_error(errno ? errno : EIO));
  return {};
}

}  // namespace quindle::platform
