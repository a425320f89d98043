#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"

extern char** environ;

namespace quindle::platform {
namespace fs = std::filesystem;

namespace {

// Closes a file descriptor on every early return.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The path for a system call. One holding a NUL byte names nothing, so it is handed over as the
// empty path, which fails with ENOENT, instead of being read only up to the NUL.
const char* c_path(const fs::path& path) {
  return path.native().find('\0') == std::string::npos ? path.c_str() : "";
}

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// XDG base folders: the variable when set and non-empty, else a folder below HOME. A value that is
// not UTF-8 counts as not set, as it could not be shown or passed on intact.
Result<fs::path> xdg_dir(const char* variable, const char* below_home) {
  if (auto value = env_value(variable); !value.empty() && is_valid_utf8(value))
    return fs::path(value);
  auto home = env_value("HOME");
  if (home.empty() || !is_valid_utf8(home)) return fail("HOME not set");
  return fs::path(home) / below_home;
}

}  // namespace

Result<fs::path> home_folder() {
  auto home = env_value("HOME");
  if (home.empty() || !is_valid_utf8(home)) return fail("HOME not set");
  return fs::path(home);
}

namespace {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<fs::path> secret_key_file() {
  auto root = data_root();
  if (!root) return fail(root.error());
  return *root / "Quindle" / "secret.key";
}

// Creates the key file exclusively with its full content (written to a private temporary file,
// then hard-linked into place), so two first starts cannot end up with different keys.
Result<void> create_key_file(const fs::path& file) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return fail(error_text(error));
  std::string pattern = (file.parent_path() / ".secret.key.XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(os_error_text(errno));
  std::array<unsigned char, crypto_secretbox_KEYBYTES> key;
  randombytes_buf(key.data(), key.size());
  auto written = write_all(fd, std::string_view(reinterpret_cast<char*>(key.data()), key.size()));
  sodium_memzero(key.data(), key.size());
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  ::close(fd);
  if (written && ::link(pattern.c_str(), file.c_str()) != 0 && errno != EEXIST)
    written = fail(os_error_text(errno));
  ::unlink(pattern.c_str());
  return written;
}

Result<std::string> read_key(bool create_when_missing) {
  auto file = secret_key_file();
  if (!file) return fail(file.error());
  // Read one byte past the key's size so that a longer file shows as damaged, not cut.
  constexpr std::uint64_t readable = crypto_secretbox_KEYBYTES + 1;
  auto key = read_file(*file, readable);
  if (!key && create_when_missing) {
    if (auto created = create_key_file(*file); !created) return fail(created.error());
    key = read_file(*file, readable);
  }
  if (!key) return key;
  if (key->size() != crypto_secretbox_KEYBYTES)
    return fail("secret key file " + file->string() + " is damaged");
  return key;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

Result<fs::path> config_root() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> data_root() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> startup_folder() {
  auto root = config_root();
  if (!root) return root;
  return *root / "autostart";
}

namespace {

// argv as the null-ended array posix_spawn takes, pointing into argv.
std::vector<char*> spawn_arguments(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

// A detached thread reaps the child whenever it ends, so it never lingers as a zombie.
void reap_later(pid_t child) {
  std::thread([child] {
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Starts a program with its arguments (no shell) and does not wait for it.
Result<void> spawn_detached(const std::vector<std::string>& argv) {
  auto args = spawn_arguments(argv);
  pid_t child;
  if (int error = ::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ))
    return fail(os_error_text(error));
  reap_later(child);
  return {};
}

}  // namespace

Result<void> open_in_file_manager(const fs::path& folder) {
  // xdg-open hands the folder to the desktop's file manager and ends, or ends at once with a
  // failure when there is none; some desktops' file managers keep it running instead, so a start
  // that has neither ended nor failed after a while counts as done.
  constexpr auto patience = std::chrono::seconds(2);
  auto where = "; the folder is " + folder.string();
  std::vector<std::string> argv = {"xdg-open", folder.string()};
  auto args = spawn_arguments(argv);
  pid_t child;
  if (int error = ::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ))
    return fail("No file manager found (xdg-open: " + os_error_text(error) + ")" + where);
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    auto ended = ::waitpid(child, &status, WNOHANG);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return {};
    if (ended == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      auto how = WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status))
                                   : "was stopped by signal " + std::to_string(WTERMSIG(status));
      return fail("No file manager could open the folder (xdg-open " + how + ")" + where);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reap_later(child);
  return {};
}

Result<void> open_url(const std::string& url) { return spawn_detached({"xdg-open", url}); }

namespace {

// A value of a desktop entry's string key, escaped by the Desktop Entry rules.
std::string desktop_string(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\t')
      escaped += "\\t";
    else if (c == '\r')
      escaped += "\\r";
    else
      escaped += c;
  }
  return escaped;
}

// The program as the one argument of an Exec key: quoted, with the characters that are special
// inside quotes escaped, and a literal "%" doubled so it is not read as a field code.
std::string exec_argument(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

std::string desktop_entry_text(const LoginItem& item) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         desktop_string(item.title) + "\nComment=" + desktop_string(item.comment) +
         "\nExec=" + desktop_string(exec_argument(item.program.string())) +
         "\nIcon=" + desktop_string(item.name) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Whether a desktop entry's text leaves it switched on: neither hidden (the XDG autostart way to
// switch an entry off) nor switched off by GNOME's own key.
bool entry_switched_on(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    auto equals = line.find('=');
    if (!in_entry || equals == std::string_view::npos) continue;
    auto key = line.substr(0, equals);
    auto value = line.substr(equals + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false"))
      return false;
  }
  return true;
}

}  // namespace

Result<fs::path> login_item_file(const LoginItem& item) {
  auto folder = startup_folder();
  if (!folder) return folder;
  return *folder / (item.name + ".desktop");
}

Result<void> add_login_item(const LoginItem& item) {
  auto file = login_item_file(item);
  if (!file) return fail(file.error());
  if (auto made = make_folders(file->parent_path()); !made) return made;
  return write_file_atomically(*file, desktop_entry_text(item));
}

Result<void> remove_login_item(const LoginItem& item) {
  auto file = login_item_file(item);
  if (!file) return fail(file.error());
  if (::unlink(c_path(*file)) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  return {};
}

Result<bool> login_item_enabled(const LoginItem& item) {
  auto file = login_item_file(item);
  if (!file) return fail(file.error());
  struct stat info {};
  if (::stat(c_path(*file), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(os_error_text(errno));
  }
  auto text = read_file(*file, 1 << 20);
  if (!text) return fail(text.error());
  return entry_switched_on(*text);
}

Result<fs::path> program_beside_this_one(std::string_view name) {
  std::error_code error;
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error_text(error));
  return self.parent_path() / name;
}

std::optional<fs::path> local_low_folder() { return std::nullopt; }

std::vector<fs::path> steam_folders() {
  std::vector<fs::path> folders;
  if (auto data = data_root()) folders.push_back(*data / "Steam");
  auto home = env_value("HOME");
  if (home.empty() || !is_valid_utf8(home)) return folders;
  for (auto below : {".local/share/Steam", ".steam/steam",
                     ".var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
    auto folder = fs::path(home) / below;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  return folders;
}

fs::path temp_dir() {
  std::error_code error;
  auto dir = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : dir;
}

Result<fs::path> make_private_dir(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  return fs::path(pattern);
}

Result<TempFile> make_temp_file(const fs::path& folder, std::string_view prefix) {
  if (auto made = make_folders(folder); !made) return fail(made.error());
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  // mkstemp opens with O_EXCL and mode 0600.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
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
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) return fail(os_error_text(EIO));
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
    return fail(os_error_text(errno));
  size_ = 0;
  return {};
}

Result<std::string> protect_secret(std::string_view plain) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto key = read_key(true);
  if (!key) return fail(key.error());
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        sealed.data(), reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

Result<std::string> unprotect_secret(std::string_view stored) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  std::vector<unsigned char> sealed(stored.size());
  size_t sealed_length = 0;
  if (sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr,
                        &sealed_length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sealed_length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return fail("not protected text");
  auto key = read_key(false);
  if (!key) return fail(key.error());
  std::string plain(sealed_length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int opened = crypto_secretbox_open_easy(
      reinterpret_cast<unsigned char*>(plain.data()), sealed.data() + crypto_secretbox_NONCEBYTES,
      sealed_length - crypto_secretbox_NONCEBYTES, sealed.data(),
      reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  if (opened != 0) return fail("not protected for this user");
  return plain;
}

std::string path_text(const fs::path& path) { return path.native(); }

std::string named_error_text(const fs::path& path, int code) {
  return path_text(path) + ": " + os_error_text(code);
}

Result<std::FILE*> open_file(const fs::path& file, const char* mode) {
  errno = 0;
  std::FILE* opened = std::fopen(file.c_str(), mode);
  if (!opened) return fail(os_error_text(errno));
  return opened;
}

namespace {

// Below this a file waits for the flush, which takes many at once.
constexpr std::uint64_t early_writing_bytes = 256 * 1024;

void start_writeback(int fd, std::uint64_t size) {
  if (size >= early_writing_bytes) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

Result<void> start_writing_out(std::FILE* file, std::uint64_t size) {
  if (std::fflush(file) != 0) return fail(os_error_text(errno));
  start_writeback(::fileno(file), size);
  return {};
}

Result<void> write_file(const fs::path& file, std::string_view bytes) {
  int raw = ::open(c_path(file), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (raw < 0) return fail(os_error_text(errno));
  Fd fd(raw);
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (::close(fd.release()) != 0) return fail(os_error_text(errno));
  return {};
}

Result<bool> create_new_file(const fs::path& file, std::string_view bytes) {
  int raw = ::open(c_path(file), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (raw < 0 && errno == EEXIST) return false;
  if (raw < 0) return fail(os_error_text(errno));
  Fd fd(raw);
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  if (::close(fd.release()) != 0) return fail(os_error_text(errno));
  return true;
}

Result<void> write_file_atomically(const fs::path& file, std::string_view bytes) {
  auto folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(os_error_text(errno));
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (written && ::rename(pattern.c_str(), c_path(file)) != 0) written = fail(os_error_text(errno));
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

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<FileStatus> file_status(const fs::path& path) {
  struct stat info;
  if (::stat(c_path(path), &info) != 0) return fail(os_error_text(errno));
  return to_file_status(info);
}

fs::path name_path(const std::string& name) { return path_from_utf8(name); }

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

fs::path resolved_path(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::weakly_canonical(path, error);
  if (error) resolved = fs::absolute(path, error).lexically_normal();
  if (!resolved.has_filename() && resolved.has_parent_path()) resolved = resolved.parent_path();
  return resolved;
}

bool same_name(const fs::path& a, const fs::path& b) { return a == b; }

bool names_follow_windows_rules() { return false; }

std::string name_case_key(std::string_view name) { return std::string(name); }

Result<FileStatus> link_status(const fs::path& path) {
  struct stat info;
  if (::lstat(c_path(path), &info) != 0) return fail(os_error_text(errno));
  return to_file_status(info);
}

namespace {

// Lists a folder without "." and "..", handing each entry to visit with the folder's descriptor;
// visit answers false to stop the listing with the error it has set.
template <class Visit>
Result<void> for_each_entry(const fs::path& folder, Visit visit) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(c_path(folder)));
  if (!dir) return fail(os_error_text(errno));
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(os_error_text(errno));
      return {};
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (auto visited = visit(::dirfd(dir.get()), *entry); !visited) return visited;
  }
}

}  // namespace

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  auto listed = for_each_entry(folder, [&](int fd, const dirent& entry) -> Result<void> {
    bool directory = entry.d_type == DT_DIR;
    if (entry.d_type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(named_error_text(folder / entry.d_name, errno));
      directory = S_ISDIR(info.st_mode);
    }
    entries.push_back({entry.d_name, directory});
    return {};
  });
  if (!listed) return fail(listed.error());
  return entries;
}

namespace {

// The entry's own type, read from the listing where the file system gives it there.
bool own_directory(int fd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat own;
  return ::fstatat(fd, entry.d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode);
}

Result<std::vector<DatedEntry>> list_dated(const fs::path& folder, int flags) {
  std::vector<DatedEntry> entries;
  auto listed = for_each_entry(folder, [&](int fd, const dirent& entry) -> Result<void> {
    struct stat info;
    Result<FileStatus> status = ::fstatat(fd, entry.d_name, &info, flags) == 0
                                    ? Result<FileStatus>(to_file_status(info))
                                    : fail(named_error_text(folder / entry.d_name, errno));
    entries.push_back({entry.d_name, own_directory(fd, entry), std::move(status)});
    return {};
  });
  if (!listed) return fail(listed.error());
  return entries;
}

}  // namespace

Result<std::vector<DatedEntry>> list_with_status(const fs::path& folder) {
  return list_dated(folder, 0);
}

Result<std::vector<DatedEntry>> list_with_link_status(const fs::path& folder) {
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
    if (error != 0) return fail(os_error_text(error));
  return {};
}

// The errno of flushing one folder, or 0.
int flush_one_folder(const fs::path& folder) {
  Fd fd(::open(c_path(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return errno;
  return 0;
}

}  // namespace

Result<void> flush_files(const std::vector<fs::path>& files) {
  return flush_side_by_side(files, [](const fs::path& file) {
    Fd fd(open_to_flush(file));
    if (fd.get() < 0 || ::fdatasync(fd.get()) != 0) return errno;
    return 0;
  });
}

Result<void> flush_folder(const fs::path& folder) {
  if (int error = flush_one_folder(folder); error != 0) return fail(os_error_text(error));
  return {};
}

Result<void> flush_folders(const std::vector<fs::path>& folders) {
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
    if (copied < 0) return fail(os_error_text(errno));
    if (copied == 0) break;
    done += copied;
  }
  return {};
}

// The process's file creation mask, read without changing it (umask() would, for a moment, for
// every thread).
mode_t creation_mask() {
  static const mode_t mask = [] {
    if (auto status = read_file("/proc/self/status", 1 << 20)) {
      if (auto at = status->find("Umask:"); at != std::string::npos)
        return static_cast<mode_t>(std::strtoul(status->c_str() + at + 6, nullptr, 8));
    }
    return static_cast<mode_t>(07777);  // unknown: always set the mode explicitly
  }();
  return mask;
}

}  // namespace

Result<void> copy_file(const fs::path& source, const fs::path& destination) {
  // Non-blocking, so that a named pipe met in a tree cannot stall the copy.
  int raw_from = ::open(c_path(source), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // The player is told which file: the one read up to here, the one written after.
  if (raw_from < 0) return fail(named_error_text(source, errno));
  Fd from(raw_from);
  struct stat info;
  if (::fstat(from.get(), &info) != 0) return fail(named_error_text(source, errno));
  if (S_ISDIR(info.st_mode)) return fail(named_error_text(source, EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(named_error_text(source, EINVAL));
  mode_t mode = info.st_mode & 07777;
  bool created = true;
  int raw_to = ::open(c_path(destination), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (raw_to < 0 && errno == EEXIST) {
    created = false;
    raw_to = ::open(c_path(destination), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  if (raw_to < 0) return fail(named_error_text(destination, errno));
  Fd to(raw_to);
  if (auto copied = copy_content(from.get(), to.get(), info.st_size); !copied)
    return fail(naming_path(destination, copied.error()));
  // A new file already has the mode unless the creation mask took bits away.
  if ((!created || (mode & creation_mask()) != 0) && ::fchmod(to.get(), mode) != 0)
    return fail(named_error_text(destination, errno));
  timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(to.get(), times) != 0) return fail(named_error_text(destination, errno));
  // Copies are flushed before they are used; starting now lets the disk work beside the copy.
  start_writeback(to.get(), static_cast<std::uint64_t>(info.st_size));
  // Some file systems report a failed write only when the file is closed.
  if (::close(to.release()) != 0) return fail(named_error_text(destination, errno));
  return {};
}

Result<void> set_mtime(const fs::path& path, const FileTime& time) {
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(time.seconds), time.nanoseconds}};
  if (::utimensat(AT_FDCWD, c_path(path), times, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(os_error_text(errno));
  return {};
}

Result<bool> exchange_paths(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, c_path(a), AT_FDCWD, c_path(b), RENAME_EXCHANGE) == 0) return true;
  // Kernels and file systems without the swap report it as not supported in one of these ways.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP) return false;
  return fail(os_error_text(errno));
}

Result<std::string> read_file(const fs::path& file, std::uint64_t max_bytes) {
  // Opening without blocking keeps a FIFO from holding the open until a writer appears.
  Fd fd(::open(c_path(file), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return fail(os_error_text(errno));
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
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    // The size seen before reading may have grown since, and /proc files report none.
    if (content.size() + static_cast<size_t>(got) > max_bytes) return too_large();
    content.append(buffer.data(), static_cast<size_t>(got));
  }
  return content;
}

Result<void> make_folders(const fs::path& folder) {
  if (folder.empty()) return fail(os_error_text(ENOENT));
  // Copies make each folder right after its parent, so one call is mostly enough.
  if (::mkdir(c_path(folder), 0777) == 0) return {};
  // Parents first; one that exists already is left to the check at the end.
  fs::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(c_path(made), 0777) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  struct stat info;
  if (::stat(c_path(folder), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(os_error_text(ENOTDIR));
  return {};
}

bool looks_protected(std::string_view stored) {
  if (!sodium_ready()) return false;
  std::vector<unsigned char> sealed(stored.size());
  size_t sealed_length = 0;
  return sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr,
                           &sealed_length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
         sealed_length >= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
}

}  // namespace quindle::platform

// ---- quindle-cli: the user's terminal, local time, running a wrapped program, its log ----

namespace quindle::platform {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }
// Terminals here take the bytes as the locale's, UTF-8 nearly everywhere.
void use_utf8_terminal() {}

Result<LocalTime> local_time(std::int64_t seconds) {
  auto at = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::tzset();
  if (::localtime_r(&at, &local) == nullptr) return fail(os_error_text(errno));
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

namespace {

// The keyboard's interrupt and quit signals, which the terminal sends to the whole foreground
// process group: ignored here while the wrapped program runs, so only it decides what they do.
constexpr int keyboard_signals[] = {SIGINT, SIGQUIT};

// Ignores the keyboard signals for its lifetime and puts back what was there before.
class KeyboardSignalsIgnored {
 public:
  KeyboardSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < std::size(keyboard_signals); ++i)
      ::sigaction(keyboard_signals[i], &ignore, &previous_[i]);
  }
  ~KeyboardSignalsIgnored() {
    for (size_t i = 0; i < std::size(keyboard_signals); ++i)
      ::sigaction(keyboard_signals[i], &previous_[i], nullptr);
  }
  KeyboardSignalsIgnored(const KeyboardSignalsIgnored&) = delete;
  KeyboardSignalsIgnored& operator=(const KeyboardSignalsIgnored&) = delete;
  // The program gets the default action back, unless this process was itself started with the
  // signal ignored (as under nohup), which it then inherits as any child would.
  void reset_for_child(posix_spawnattr_t& attributes) const {
    sigset_t defaults;
    ::sigemptyset(&defaults);
    for (size_t i = 0; i < std::size(keyboard_signals); ++i)
      if (previous_[i].sa_handler != SIG_IGN) ::sigaddset(&defaults, keyboard_signals[i]);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }

 private:
  struct sigaction previous_[std::size(keyboard_signals)]{};
};

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Result<int> run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  auto args = spawn_arguments(argv);

  KeyboardSignalsIgnored ignored;
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ignored.reset_for_child(attributes);
  pid_t child;
  int error = ::posix_spawnp(&child, args[0], nullptr, &attributes, args.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail(os_error_text(error));

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

Result<void> append_to_capped_file(const fs::path& file, std::string_view text,
                                   std::uint64_t limit) {
  if (auto made = make_folders(file.parent_path()); !made) return made;
  Fd fd(::open(c_path(file), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error_text(errno));
  if (auto written = write_all(fd.get(), text); !written) return written;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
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
  int raw = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (raw < 0) return fail(os_error_text(errno));
  Fd fd(raw);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
      return std::optional<FileLock>(FileLock(fd.release()));
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

namespace {

// Unlinking needs write permission on the folder only, so only folders are opened up, never a
// file whose mode its other names share.
void allow_removal(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
  if (auto entries = list_folder(path)) {
    for (const auto& entry : *entries)
      if (entry.directory) allow_removal(path / entry.name);
  }
}

}  // namespace

bool remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (!error) return true;
  allow_removal(path);
  error.clear();
  fs::remove_all(path, error);
  return !error;
}

Result<void> hard_link(const fs::path& existing, const fs::path& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

// The window's loopback bridge and the browser that shows the page.

Result<void> random_bytes(void* out, std::size_t size) {
  if (sodium_init() < 0) return fail("could not draw random bytes");
  randombytes_buf(out, size);
  return {};
}

void Socket::release() {
  if (handle_ != no_handle) ::close(static_cast<int>(handle_));
  handle_ = no_handle;
}

namespace {

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int fd_of(const Socket& socket) { return static_cast<int>(socket.handle()); }

}  // namespace

Result<Listener> listen_on_loopback() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.handle() < 0) return fail(os_error_text(errno));
  auto address = loopback_address(0);
  if (::bind(fd_of(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_of(socket), 32) != 0)
    return fail(os_error_text(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(os_error_text(errno));
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

Result<Socket> accept_connection(const Socket& listener, int receive_timeout_ms) {
  int fd;
  while ((fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC)) < 0) {
    if (errno != EINTR && errno != ECONNABORTED) return fail(os_error_text(errno));
  }
  Socket socket(fd);
  timeval timeout{receive_timeout_ms / 1000, (receive_timeout_ms % 1000) * 1000};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    return fail(os_error_text(errno));
  return socket;
}

Result<Socket> connect_to_loopback(int port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.handle() < 0) return fail(os_error_text(errno));
  auto address = loopback_address(port);
  if (::connect(fd_of(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(os_error_text(errno));
  return socket;
}

Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t size) {
  for (;;) {
    auto got = ::recv(fd_of(socket), buffer, size, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

Result<void> send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // A peer that has gone must fail this call, not stop the program with SIGPIPE.
    auto sent = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

void shut_down(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

void ChildProcess::release() { handle_ = no_handle; }

Result<ChildProcess> start_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  auto args = spawn_arguments(argv);
  pid_t child;
  if (int error = ::posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ))
    return fail(os_error_text(error));
  return ChildProcess(child);
}

Result<int> wait_for_exit(ChildProcess& child) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(child.handle()), &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  child.release();
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view folders = path;
  while (true) {
    auto end = folders.find(':');
    auto folder = folders.substr(0, end);
    // An empty entry means the current folder, which must not decide which browser runs.
    if (!folder.empty() && folder.front() == '/') {
      auto candidate = fs::path(folder) / name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

Result<fs::path> app_window_browser() {
  for (auto name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"})
    if (auto found = find_on_path(name)) return *found;
  return fail(
      "Quindle's browser window needs Chromium or Google Chrome: install the chromium package, or "
      "put chromium or google-chrome on PATH");
}

void show_error_message(const std::string& text) {
  std::fprintf(stderr, "error while running application: %s\n", text.c_str());
}

Result<std::optional<std::string>> pick_folder_natively(const std::string&) {
  return fail("The folder picker is not available here; type the folder's path instead.");
}

void close_folder_pickers() {}

void InstanceClaim::release() {
  if (handle_ != no_handle) ::close(static_cast<int>(handle_));
  handle_ = no_handle;
}

// No window of another program can be brought forward from here.
void InstanceClaim::shown_by(const std::string&, const ChildProcess&) {}

Result<std::optional<InstanceClaim>> claim_instance(const std::string& name) {
  auto root = data_root();
  if (!root) return fail(root.error());
  auto folder = *root / "Quindle";
  if (auto made = make_folders(folder); !made) return fail(made.error());
  int raw = ::open((folder / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (raw < 0) return fail(os_error_text(errno));
  Fd fd(raw);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
      return std::optional<InstanceClaim>(InstanceClaim(fd.release()));
    if (errno == EWOULDBLOCK) return std::optional<InstanceClaim>();
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

bool bring_instance_forward(const std::string&, int) { return false; }

}  // namespace quindle::platform
