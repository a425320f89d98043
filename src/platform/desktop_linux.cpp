#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/disk.h"
#include "platform/linux_common.h"
#include "platform/os_error.h"
#include "platform/places.h"
#include "platform/process.h"

extern char** environ;

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

std::string user_name() {
  // The login's own variable first: the passwd lookup of a statically linked quindle-cli loads the
  // system's NSS modules, which need not match the C library it was linked with.
  if (const char* variable = std::getenv("USER"); variable && *variable) return variable;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name)
    return found->pw_name;
  return "";
}

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

namespace {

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
    return fail(os_error(error));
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
  if (::unlink(c_path(*file)) != 0 && errno != ENOENT) return fail(os_error(errno));
  return {};
}

Result<bool> login_item_enabled(const LoginItem& item) {
  auto file = login_item_file(item);
  if (!file) return fail(file.error());
  struct stat info {};
  if (::stat(c_path(*file), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(os_error(errno));
  }
  auto text = read_file(*file, 1 << 20);
  if (!text) return fail(text.error());
  return entry_switched_on(*text);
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

}  // namespace quindle::platform
