#pragma once

// Everything that differs between operating systems sits behind these functions; CMake picks one
// implementation file per OS. Subsystems never test the OS themselves.

#include <compare>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quindle::platform {

// The OS's description of an error number followed by " (os error N)".
std::string os_error_text(int code);
// The same text for a std::filesystem error code; other categories give their own message.
std::string error_text(const std::error_code& error);
// "<path>: " and os_error_text(code): the text for an error that concerns one file or folder.
std::string named_error_text(const std::filesystem::path& path, int code);

// The per-user roaming settings root: %APPDATA% on Windows, $XDG_CONFIG_HOME or ~/.config on
// Linux. Fails with "APPDATA not set" / "HOME not set".
Result<std::filesystem::path> config_root();
// The per-user data root: %LOCALAPPDATA% on Windows, $XDG_DATA_HOME or ~/.local/share on Linux.
Result<std::filesystem::path> data_root();
// The user's home folder: %USERPROFILE% on Windows, $HOME on Linux. Fails with "HOME not set" /
// "USERPROFILE not set".
Result<std::filesystem::path> home_folder();

// The folder whose entries the desktop starts at login (Startup folder / XDG autostart).
Result<std::filesystem::path> startup_folder();
// Starts the desktop's file manager on a folder. Fails with a text that names the folder when no
// file manager could be started for it (on Linux: xdg-open is missing, or ends at once with a
// failure); one that keeps running is not waited for.
Result<void> open_in_file_manager(const std::filesystem::path& folder);

// What makes the desktop start a program when the user logs in: an XDG autostart entry
// <startup folder>/<name>.desktop on Linux, a shortcut <Startup folder>\<title>.lnk on Windows.
struct LoginItem {
  std::string name;
  std::string title;
  std::string comment;
  std::filesystem::path program;  // absolute
};
// The item's file; fails as startup_folder does.
Result<std::filesystem::path> login_item_file(const LoginItem& item);
// Creates or replaces the item's file, making its folder when missing. Fails with the OS's text.
Result<void> add_login_item(const LoginItem& item);
// Removes the item's file; a missing one is fine. Fails with the OS's text.
Result<void> remove_login_item(const LoginItem& item);
// Whether the desktop will start the item at login: its file is there and not switched off
// (Hidden=true or X-GNOME-Autostart-enabled=false in an autostart entry).
Result<bool> login_item_enabled(const LoginItem& item);

// The file of a program in the running program's folder: name, with ".exe" on Windows.
Result<std::filesystem::path> program_beside_this_one(std::string_view name);

// Where games keep their saves on Windows: the LocalLow known folder. Nothing elsewhere, or when
// the system cannot name it.
std::optional<std::filesystem::path> local_low_folder();
// The folders this user's Steam client may be installed in, most likely first; they need not
// exist. Linux: $XDG_DATA_HOME/Steam, ~/.local/share/Steam, ~/.steam/steam and the Flatpak's
// ~/.var/app/com.valvesoftware.Steam/.local/share/Steam; Windows: the registry's
// HKCU\Software\Valve\Steam\SteamPath.
std::vector<std::filesystem::path> steam_folders();
// Hands an http(s)/mailto/tel address to the desktop's default handler; does not wait.
Result<void> open_url(const std::string& url);

// The user's temporary folder.
std::filesystem::path temp_dir();
// Creates parent/<prefix><random>, readable by the user only, with an unpredictable name.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                               std::string_view prefix);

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

// Creates folder/<prefix><random> as a TempFile, making the folder when missing. Fails with the
// OS error text.
Result<TempFile> make_temp_file(const std::filesystem::path& folder, std::string_view prefix);

// Protects a secret for the current user; the answer is standard Base64 text.
Result<std::string> protect_secret(std::string_view plain);
// Reverses protect_secret; fails when the text was not protected by this user.
Result<std::string> unprotect_secret(std::string_view stored);

// A path as text for names and records: on Linux its own bytes, on Windows UTF-8 converted from
// UTF-16 with an unpaired surrogate as U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The reverse: a UTF-8 text (a setting, an argument, a name from a listing or an archive) as the
// path it names. On Windows converted to UTF-16 exactly, an ill-formed sequence as U+FFFD (a path
// built from narrow text would read it in the ANSI code page instead); on Linux its own bytes.
std::filesystem::path path_from_utf8(std::string_view text);
// An error about one file or folder as the player should read it: as it stands when it already
// names the path, else "<path>: <error>".
inline std::string naming_path(const std::filesystem::path& path, const std::string& error) {
  auto named = path_text(path);
  return error.starts_with(named) ? error : named + ": " + error;
}

// The path as the system resolves it, to tell whether two paths name one folder: absolute, without
// "." and "..", a trailing separator or Windows' "\\?\" prefix, with links, junctions and
// Windows' short names resolved as far as it exists; the rest is appended as written.
std::filesystem::path resolved_path(const std::filesystem::path& path);
// Whether two names, parts of resolved paths, name one entry: on Windows equal ignoring case as
// its file systems compare names, on Linux equal.
bool same_name(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether names a tree brings here must be checked against Windows' rules before it is written
// (folders/name_rules.h): true on Windows.
bool names_follow_windows_rules();
// A name (UTF-8) as the file system compares names: on Windows upper-cased by the system's own
// table, so two names with one key are one file; on Linux the name itself.
std::string name_case_key(std::string_view name);

// Opens a file with a C stdio mode ("rb", "wb"); the caller closes it. Fails with the OS error
// text.
Result<std::FILE*> open_file(const std::filesystem::path& file, const char* mode);

// Hands what has been written to a file of size bytes, opened for writing, to the disk without
// waiting for it, so that a flush later mostly finds it written; copy_file does the same for its
// copies. Only a large file is started: each start is a request of its own to the disk, and small
// files are better left for the flush, which takes many at once. Fails with the OS error text of
// the stdio flush; a system that cannot start the writing early leaves it for the flush.
Result<void> start_writing_out(std::FILE* file, std::uint64_t size);

// Creates a file or truncates an existing one and writes bytes into it (plain permissions).
Result<void> write_file(const std::filesystem::path& file, std::string_view bytes);

// Creates a file that is not there yet and writes bytes into it (plain permissions); answers
// false, writing nothing, when the file already exists, so that of two processes creating it at
// once only one does. Fails with the OS error text.
Result<bool> create_new_file(const std::filesystem::path& file, std::string_view bytes);

// Replaces a file's content so that an interruption leaves either the old or the new content:
// temporary file in the same folder, flushed, renamed over. The file is private to the user.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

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

// The metadata of a path, links followed. Fails with the OS error text.
Result<FileStatus> file_status(const std::filesystem::path& path);
// The same of the path itself: a link is described as neither a directory nor a regular file.
Result<FileStatus> link_status(const std::filesystem::path& path);

// A name from a folder listing as a path to join to its folder: path_from_utf8.
std::filesystem::path name_path(const std::string& name);

// One entry of a directory listing and whether it is itself a directory (a link never is).
struct FolderEntry {
  std::string name;
  bool directory = false;
};
// Lists a directory, taking each entry's own type from the listing where the file system gives it.
// Fails with the OS error text when the directory cannot be opened or read.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// One entry of a directory listing with its own type, as list_folder gives it, and its metadata,
// or why it has none.
struct DatedEntry {
  std::string name;
  bool directory = false;
  Result<FileStatus> status;
};
// Lists a directory and reads each entry's metadata (links followed) relative to it, which is
// cheaper than by full path. Fails with the OS error text when the directory cannot be opened or
// read.
Result<std::vector<DatedEntry>> list_with_status(const std::filesystem::path& folder);
// The same with each entry's own metadata, as link_status gives it.
Result<std::vector<DatedEntry>> list_with_link_status(const std::filesystem::path& folder);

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
// Whether path leads to an entry, links followed: a link that leads nowhere is no entry.
bool path_exists(const std::filesystem::path& path);
// The path made absolute against the working folder as written, links left as they are; the
// path itself when the working folder cannot be read.
std::filesystem::path absolute_path(const std::filesystem::path& path);
// Each entry's name as the system holds it, for a walk that must reach names with no exact UTF-8
// form (which list_folder can only stand in for). Fails with the OS error text.
Result<std::vector<std::filesystem::path>> list_names(const std::filesystem::path& folder);

// A file open for streaming, closed when destroyed; close() tells whether the last writes made it.
class File {
 public:
  File() = default;
  explicit File(std::FILE* file) : file_(file) {}
  File(File&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      (void)close();
      file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { (void)close(); }

  // Reads up to size bytes and answers how many: fewer only at the end. Fails with the OS error
  // text.
  Result<std::size_t> read(void* out, std::size_t size);
  // Writes every byte. Fails with the OS error text.
  Result<void> write(const void* data, std::size_t size);
  // Starts writing what has been written to the disk, as start_writing_out does.
  Result<void> start_writing_out(std::uint64_t size);
  // Closes the file. Fails with the OS error text when the buffered writes could not be made.
  Result<void> close();

 private:
  std::FILE* file_ = nullptr;
};
// Opens an existing file for reading, unbuffered: read in large pieces. Fails with the OS error
// text.
Result<File> open_for_reading(const std::filesystem::path& file);
// Creates a file, or empties an existing one, for writing. Fails with the OS error text.
Result<File> create_for_writing(const std::filesystem::path& file);

// ---- quindle-cli: the user's terminal, local time, running a wrapped program, its log ----

// Whether standard input / standard error is a terminal (not a pipe, file or nothing).
bool stdin_is_terminal();
bool stderr_is_terminal();
// Has the terminal show this process's UTF-8 output as UTF-8: on Windows the console's code pages
// are set to UTF-8 until the process exits; elsewhere nothing changes.
void use_utf8_terminal();

// A moment as the user's clock shows it (their time zone and daylight saving time).
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
// The local time of whole seconds since 1970-01-01 UTC; fails when the OS cannot convert it.
Result<LocalTime> local_time(std::int64_t seconds);

// This process's arguments as UTF-8, program name first. Windows hands main() its arguments in
// the ANSI code page, which cannot hold every path, so there they are read from the wide command
// line instead.
std::vector<std::string> program_arguments(int argc, char** argv);

// Starts a program (looked up on PATH when argv[0] names no folder) with argv as given, without a
// shell; it inherits the terminal, the environment and the working folder. Waits for it to end.
// While it runs this process ignores Ctrl-C and the quit / break keys, which so reach the
// program alone. Answers the program's exit status, 128 + N when signal N ended it; fails with the
// OS error text when it cannot be started.
Result<int> run_and_wait(const std::vector<std::string>& argv);

// Appends text to a file, creating the file and its folders when missing. When the file is then
// larger than limit bytes, only its newest half is kept, starting at a line's beginning.
Result<void> append_to_capped_file(const std::filesystem::path& file, std::string_view text,
                                   std::uint64_t limit);

// What append_to_capped_file keeps of an overgrown file: from the first line that begins in its
// second half; nothing when no line does.
inline std::string_view newest_half(std::string_view content) {
  auto middle = content.size() - content.size() / 2;
  auto line_end = content.find('\n', middle > 0 ? middle - 1 : 0);
  return line_end == std::string_view::npos ? std::string_view() : content.substr(line_end + 1);
}

// Whole-file reading, shared by every subsystem so that no user's file can block, exhaust memory
// or throw.

// The whole content of a regular file, links followed. Fails at once, without waiting on it, with
// "<file> is not a regular file" for a folder, FIFO, socket or device; with "<file> is larger than
// <max_bytes> bytes" past the limit; otherwise with the OS error text.
Result<std::string> read_file(const std::filesystem::path& file, std::uint64_t max_bytes);

// Creates a folder with any missing parents; an existing folder is fine.
Result<void> make_folders(const std::filesystem::path& folder);

// True when a stored text has the form protect_secret gives, so that a failure to open it means
// the means to open it are missing, not that the text was written by hand.
bool looks_protected(std::string_view stored);

// Replacing folders: the locks that keep two runs apart, and removing a tree the program made.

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

// Locks file (created if missing) unless another holder has it, in which case it answers nothing.
// Fails with the OS error text when the file cannot be opened or locked.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& file);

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

// The window's loopback bridge and the browser that shows the page.

// Fills out with bytes from the OS's secure random source. Fails when there is none.
Result<void> random_bytes(void* out, std::size_t size);

// A TCP socket, closed when released or destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, no_handle);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { release(); }
  void release();
  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t no_handle = -1;
  std::intptr_t handle_ = no_handle;
};

// A socket listening on 127.0.0.1 and the port the OS chose for it.
struct Listener {
  Socket socket;
  int port = 0;
};
// Listens on 127.0.0.1 on a free port; never on another address. Fails with the OS error text.
Result<Listener> listen_on_loopback();
// Waits for the next connection; reading from it then waits at most receive_timeout_ms. Fails
// with the OS error text.
Result<Socket> accept_connection(const Socket& listener, int receive_timeout_ms);
// Connects to 127.0.0.1:port. Fails with the OS error text.
Result<Socket> connect_to_loopback(int port);
// Reads what has arrived, up to size bytes, and answers how many; 0 when the peer has finished
// sending. Fails with the OS error text, also when the receive timeout passed.
Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t size);
// Sends every byte. Fails with the OS error text, also when the peer has gone.
Result<void> send_all(const Socket& socket, std::string_view bytes);
// Ends both directions at once, so a thread waiting on the socket returns.
void shut_down(const Socket& socket);

// A started program; it keeps running when the object goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(std::intptr_t handle) : handle_(handle) {}
  ChildProcess(ChildProcess&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, no_handle);
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { release(); }
  void release();
  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t no_handle = -1;
  std::intptr_t handle_ = no_handle;
};

// Starts the program at argv[0] (a full path) with argv as given, without a shell, and does not
// wait for it. Fails with the OS error text.
Result<ChildProcess> start_program(const std::vector<std::string>& argv);
// Waits for a started program to end and answers its exit status (128 + N when signal N ended
// it). Fails with the OS error text.
Result<int> wait_for_exit(ChildProcess& child);

// The first file named name in a folder of PATH that can be run, if any.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The installed browser that can show a page as an app window: on Windows Microsoft Edge (the
// registry's App Paths, then its standard install folders), else Google Chrome, Brave or Chromium
// from App Paths; chromium or google-chrome on PATH on Linux. Fails with a message that names what
// to install.
Result<std::filesystem::path> app_window_browser();

// The claim of the one window this user runs under a name, held until released or destroyed (or
// the process ends, however it ends).
class InstanceClaim {
 public:
  InstanceClaim() = default;
  explicit InstanceClaim(std::intptr_t handle) : handle_(handle) {}
  InstanceClaim(InstanceClaim&& other) noexcept
      : handle_(std::exchange(other.handle_, no_handle)),
        shown_by_(std::exchange(other.shown_by_, no_handle)) {}
  InstanceClaim& operator=(InstanceClaim&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, no_handle);
      shown_by_ = std::exchange(other.shown_by_, no_handle);
    }
    return *this;
  }
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  ~InstanceClaim() { release(); }
  void release();
  // Records the program whose window shows this instance, for bring_instance_forward.
  void shown_by(const std::string& name, const ChildProcess& program);

 private:
  static constexpr std::intptr_t no_handle = -1;
  std::intptr_t handle_ = no_handle;
  std::intptr_t shown_by_ = no_handle;
};

// Claims the name for this process; answers nothing when another process holds it (on Windows a
// named mutex of the session, on Linux a lock file in the data folder). Fails with the OS error
// text.
Result<std::optional<InstanceClaim>> claim_instance(const std::string& name);
// Brings the window of the program the holder of name recorded forward, restoring it when
// minimised; waits up to wait_ms for it to appear. Answers whether one was found (never on Linux,
// where the desktop decides which window has the focus).
bool bring_instance_forward(const std::string& name, int wait_ms);

// Tells the user why the program cannot go on: on standard error, and on Windows, where the window
// program has no console, in a message box.
void show_error_message(const std::string& text);

// The system's own folder dialog, started in start when it is not empty; answers the chosen folder,
// or nothing when the user cancelled. Fails where the system has no such dialog of its own.
Result<std::optional<std::string>> pick_folder_natively(const std::string& start);
// Closes the dialogs pick_folder_natively shows, now and later, as if the user cancelled them: the
// window they belonged to has gone.
void close_folder_pickers();

}  // namespace quindle::platform
