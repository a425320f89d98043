#pragma once

// Two PCs taking turns through one storage: each with its own HOME and user folders and its own
// game folders, run in each storage mode.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/scoped_env.h"

namespace quindle::test {

enum class Mode { cloud_folder, supabase };

inline std::string mode_name(const testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::cloud_folder ? "CloudFolder" : "Supabase";
}

struct Pc {
  TempDir root;
  std::filesystem::path save = root / "game/Saves";
  std::filesystem::path mods = root / "game/Mods";
  // Quindle's data folder on this PC.
  std::filesystem::path data() const { return root / "data/Quindle"; }
  std::filesystem::path record_file() const { return data() / "sync_state.json"; }
  // This PC's user folders, for as long as the answer lives.
  std::unique_ptr<ScopedEnv> env() const {
    auto env = std::make_unique<ScopedEnv>();
    env->set("HOME", (root / "home").string());
    env->set("USERPROFILE", (root / "home").string());
    env->set("XDG_CONFIG_HOME", (root / "config").string());
    env->set("XDG_DATA_HOME", (root / "data").string());
    env->set("APPDATA", (root / "config").string());
    env->set("LOCALAPPDATA", (root / "data").string());
    // No notification reaches the desktop of whoever runs the tests.
    env->set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
    return env;
  }
};

// Runs quindle-cli as the player of that PC would.
inline CliOutput cli(const Pc& pc, const std::vector<std::string>& args) {
  auto env = pc.env();
  return run_cli(args);
}
inline CliOutput invoke(const Pc& pc, const std::string& command, const std::string& args = "") {
  auto env = pc.env();
  return invoke_cli(command, args);
}

}  // namespace quindle::test
