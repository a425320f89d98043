#include "support/scoped_env.h"

#include "folders/swap.h"
#include "platform/disk.h"
#include "support/os.h"

namespace quindle::test {
namespace fs = std::filesystem;

TempDir::TempDir() { path_ = make_temp_dir(); }

TempDir::~TempDir() {
  // Old trees this process swapped out wait in its trash with their owner files open, which
  // Windows will not delete; they go first.
  folders::empty_trash();
  // Also names Windows' path rules would misread, which tests make on purpose.
  platform::remove_tree(path_);
}

void ScopedEnv::remember(const std::string& name) {
  if (saved_.count(name)) return;
  saved_[name] = get_env(name);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  set_env(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  unset_env(name);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value)
      set_env(name, *value);
    else
      unset_env(name);
  }
}

IsolatedHome::IsolatedHome() {
  env_.set("HOME", (root() / "home").string());
  env_.set("USERPROFILE", (root() / "home").string());
  env_.set("XDG_CONFIG_HOME", config_home().string());
  env_.set("XDG_DATA_HOME", data_home().string());
  // The same two folders where Windows looks.
  env_.set("APPDATA", config_home().string());
  env_.set("LOCALAPPDATA", data_home().string());
  // A wrap whose upload fails tells the desktop; not the desktop of whoever runs the tests.
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root() / "no-bus").string());
}

}  // namespace quindle::test
