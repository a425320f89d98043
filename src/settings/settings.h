#pragma once

// The settings room: SyncConfig and its file. Uses platform and common.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quindle {

// The user's settings: seven optional texts. An empty text is a set value, distinct from unset.
struct SyncConfig {
  std::optional<std::string> save_path;
  std::optional<std::string> mods_path;
  std::optional<std::string> cloud_path;
  std::optional<std::string> supabase_url;
  std::optional<std::string> supabase_key;
  std::optional<std::string> bucket_name;
  // How friends see this player while a game runs; unset, the user's name with the PC's.
  std::optional<std::string> player_name = std::nullopt;

  bool operator==(const SyncConfig&) const = default;
};

// The seven fields with their names, in the order they are written.
struct ConfigField {
  std::string_view name;
  std::optional<std::string> SyncConfig::*field;
};
inline constexpr std::array<ConfigField, 7> config_fields = {{
    {"save_path", &SyncConfig::save_path},
    {"mods_path", &SyncConfig::mods_path},
    {"cloud_path", &SyncConfig::cloud_path},
    {"supabase_url", &SyncConfig::supabase_url},
    {"supabase_key", &SyncConfig::supabase_key},
    {"bucket_name", &SyncConfig::bucket_name},
    {"player_name", &SyncConfig::player_name},
}};

// <config root>/Quindle/quindle_config.json; creates the Quindle folder when missing.
Result<std::filesystem::path> config_file_path();
// The stored settings with the key in plain form; a missing file gives all seven unset.
Result<SyncConfig> load_config();
// Replaces the settings file whole, with the key protected.
Result<void> save_config(const SyncConfig& config);

// A folder path as typed or pasted, without the white space around it and one pair of double
// quotes around the rest (Explorer's "Copy as path" adds them; Windows allows no quote in a name).
std::string typed_path(std::string_view text);

// The file's written form: one line per field, two-space indent, no line feed after the brace;
// player_name only when set, so that players who never name themselves keep the file they had.
std::string config_file_text(const SyncConfig& config);
// Reads the file's text strictly; failures read "<problem> at line <L> column <C>".
Result<SyncConfig> parse_config_text(std::string_view text);

}  // namespace quindle
