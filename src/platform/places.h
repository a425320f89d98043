#pragma once

// Where things live on this PC: the user's settings, data, home and startup folders, the games'
// save and Steam folders, this program's own folder, and private scratch folders. (The platform
// room: one header per concern, a Linux and a Windows file each; subsystems never test the OS.)

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quindle::platform {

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

// Creates parent/<prefix><random>, readable by the user only, with an unpredictable name. Goes
// through the disk in use (platform/disk.h); fails with the OS error text.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                               std::string_view prefix);

}  // namespace quindle::platform
