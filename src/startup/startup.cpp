#include "startup/startup.h"

#include "folders/tree.h"
#include "platform/desktop.h"
#include "platform/path_text.h"
#include "platform/places.h"

namespace quindle::startup {
namespace {

// The window program; its file is filled in only when the entry is made.
platform::LoginItem window_login_item() {
  return {"quindle", "Quindle", "Fetch the latest Schedule I save and mods at login", {}};
}

}  // namespace

Result<std::string> get_startup_folder() {
  auto folder = platform::startup_folder();
  if (!folder) return fail(folder.error());
  return folder->string();
}

Result<void> open_startup_folder() {
  auto folder = platform::startup_folder();
  if (!folder) return fail(folder.error());
  // A fresh Linux desktop often has no autostart folder yet; the file manager cannot open it then.
  auto made = platform::make_folders(*folder);
  if (!made) return fail(made.error());
  return platform::open_in_file_manager(*folder);
}

Result<RunAtLogin> get_run_at_login() {
  auto item = window_login_item();
  auto file = platform::login_item_file(item);
  if (!file) return fail(file.error());
  auto enabled = platform::login_item_enabled(item);
  if (!enabled) return fail(enabled.error());
  return RunAtLogin{*enabled, platform::path_text(*file)};
}

Result<RunAtLogin> set_run_at_login(bool enabled) {
  auto item = window_login_item();
  if (enabled) {
    auto program = platform::program_beside_this_one("quindle");
    if (!program) return fail(program.error());
    item.program = *program;
    if (auto added = platform::add_login_item(item); !added) return fail(added.error());
  } else if (auto removed = platform::remove_login_item(item); !removed) {
    return fail(removed.error());
  }
  return get_run_at_login();
}

}  // namespace quindle::startup
