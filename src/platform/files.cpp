// The disk operations std::filesystem and stdio already do alike on every OS.
#include <cerrno>
#include <filesystem>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace quindle::platform {

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return fail(error_text(error));
  return {};
}

// A missing path counts as removed, since fs::remove then sets no error; a folder that still has
// entries fails.
Result<void> remove_entry(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) return fail(error_text(error));
  return {};
}

// Any failure of file_status reads as absent, not only a missing entry.
bool path_exists(const fs::path& path) { return file_status(path).has_value(); }

fs::path absolute_path(const fs::path& path) {
  std::error_code error;
  auto absolute = fs::absolute(path, error);
  return error ? path : absolute;
}

Result<std::vector<fs::path>> list_names(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // A failed open or step ends the loop through error, so a partial list is dropped below instead
  // of passing for a full one.
  for (; !error && it != fs::directory_iterator(); it.increment(error))
    names.push_back(it->path().filename());
  if (error) return fail(error_text(error));
  return names;
}

Result<std::size_t> File::read(void* out, std::size_t size) {
  auto got = std::fread(out, 1, size, file_);
  // A short count alone is no failure: with 100 bytes left, asking for 4096 returns 100, and the
  // next call 0.
  if (got < size && std::ferror(file_)) return fail(os_error_text(errno ? errno : EIO));
  return got;
}

Result<void> File::write(const void* data, std::size_t size) {
  if (std::fwrite(data, 1, size, file_) != size) return fail(os_error_text(errno ? errno : EIO));
  return {};
}

Result<void> File::start_writing_out(std::uint64_t size) {
  return platform::start_writing_out(file_, size);
}

Result<void> File::close() {
  if (!file_) return {};
  // fclose ends the stream even when it fails, so file_ is cleared first and a second close does
  // nothing. Buffered bytes may be written only here, so a write error can first show now.
  if (std::fclose(std::exchange(file_, nullptr)) != 0)
    return fail(os_error_text(errno ? errno : EIO));
  return {};
}

Result<File> open_for_reading(const fs::path& file) {
  auto opened = open_file(file, "rb");
  if (!opened) return fail(opened.error());
  // Reads go straight into the caller's buffer; stdio's own would only add a copy.
  std::setvbuf(*opened, nullptr, _IONBF, 0);
  return File(*opened);
}

Result<File> create_for_writing(const fs::path& file) {
  auto opened = open_file(file, "wb");
  if (!opened) return fail(opened.error());
  return File(*opened);
}

}  // namespace quindle::platform
