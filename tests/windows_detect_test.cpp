// Where Windows keeps the game's folders (the LocalLow known folder, the Steam path in the
// registry) and the Startup folder shortcut that starts the window at login.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// Must follow windows.h.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/commands.h"
#include "platform/path_text.h"
#include "platform/places.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace quindle {
namespace {
namespace fs = std::filesystem;
using app::Json;

// SHGetKnownFolderPath and its relatives take per-user folder locations from this key, so a value
// written here moves a folder for the current user without touching the real one.
constexpr auto shell_folders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr auto local_low_id = L"{A520A1A4-1780-4FF6-BD18-167343C5AF16}";

// A text value under HKEY_CURRENT_USER for the scope; what was there before comes back after.
class ScopedRegistryText {
 public:
  // Reads the present value before writing the new one; the other order would save the test's own
  // value and lose the user's. Only the pointers key and name are kept, so both strings must
  // outlive the object, as literals do.
  ScopedRegistryText(const wchar_t* key, const wchar_t* name, const std::wstring& value,
                     DWORD type = REG_SZ)
      : key_(key), name_(name) {
    wchar_t old[4096];
    DWORD size = sizeof old;
    DWORD old_type = 0;
    // RRF_NOEXPAND returns the text with variables such as %USERPROFILE% still in it, so the
    // destructor writes back the same text and type instead of an expanded copy. The size passed
    // in and out counts bytes, not characters.
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name,
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &old_type, old,
                       &size) == ERROR_SUCCESS) {
      // RegGetValueW ends the text with a NUL even where the stored value has none, so building
      // the string from the bare pointer stops inside the buffer.
      old_ = std::wstring(old);
      old_type_ = old_type;
    }
    set(value, type);
  }
  ~ScopedRegistryText() {
    // Tests whether a value was there, not whether it had text: an old value that was empty is
    // written back, while one that was missing is deleted.
    if (old_) {
      set(*old_, old_type_);
    } else {
      // Only the value is removed. A key that set() had to create stays behind.
      HKEY opened;
      if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_, 0, KEY_SET_VALUE, &opened) == ERROR_SUCCESS) {
        ::RegDeleteValueW(opened, name_);
        ::RegCloseKey(opened);
      }
    }
  }
  // A copy would restore the old value a second time, perhaps over a newer scope's value.
  ScopedRegistryText(const ScopedRegistryText&) = delete;
  ScopedRegistryText& operator=(const ScopedRegistryText&) = delete;

 private:
  // A separate void function because ASSERT_EQ returns on failure, which a constructor or
  // destructor cannot do. A failure leaves set() only; the test itself goes on.
  void set(const std::wstring& value, DWORD type) {
    // RegCreateKeyExW opens the key or makes it, so the test also runs where Steam was never
    // installed. The size written below includes the closing NUL: three characters take (3 + 1) *
    // 2 = 8 bytes.
    HKEY opened;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key_, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &opened, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(opened, name_, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(opened);
  }

  const wchar_t* key_;
  const wchar_t* name_;
  // Empty when no text value was there to bring back.
  std::optional<std::wstring> old_;
  DWORD old_type_ = REG_SZ;
};

// Doubles each backslash, as VDF text needs inside quotes: C:\Games becomes C:\\Games.
std::string escaped_for_vdf(const fs::path& path) {
  std::string text;
  for (char c : platform::path_text(path))
    text += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return text;
}

TEST(WindowsDetect, SavesInTheLocalLowKnownFolderAndModsInTheRegistrysSteamLibraries) {
  test::TempDir dir;
  auto local_low = dir / "LocalLow";
  auto steam = dir / "Program Files (x86)" / "Steam";
  auto library = dir / "SteamLibrary";
  // The last folder's name is the account id, which must come back as steam_id in the answer
  // below.
  auto player = local_low / "TVGS" / "Schedule I" / "Saves" / "76561198000000001";
  test::write_file(player / "SaveGame_1" / "Money.json", R"({"LifetimeEarnings": 10})");
  // The same number is expected as latest_save, which ties that field to the slot's modification
  // time.
  test::set_tree_mtime(player / "SaveGame_1", 1'741'180'020);
  // Lists two libraries, but the game is put in the second one only. Finding Mods therefore takes
  // following this list from the registry's Steam folder to the other library.
  test::write_file(steam / "steamapps" / "libraryfolders.vdf",
                   "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" +
                       escaped_for_vdf(steam) + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                       escaped_for_vdf(library) + "\"\n\t}\n}\n");
  // installdir gives the folder name under steamapps/common, which the Mods path below repeats.
  test::write_file(
      library / "steamapps" / "appmanifest_3164500.acf",
      "\"AppState\"\n{\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"Schedule I\"\n}\n");
  auto mods = library / "steamapps" / "common" / "Schedule I" / "Mods";
  fs::create_directories(mods);

  // Windows keeps a moved LocalLow folder under its id; Steam writes its path with forward slashes.
  ScopedRegistryText moved(shell_folders, local_low_id, local_low.wstring(), REG_EXPAND_SZ);
  auto forward = steam.wstring();
  for (auto& c : forward)
    if (c == L'\\') c = L'/';
  ScopedRegistryText steam_path(L"Software\\Valve\\Steam", L"SteamPath", forward);

  EXPECT_EQ(platform::local_low_folder(), local_low);
  EXPECT_EQ(platform::steam_folders(), std::vector<fs::path>{steam});
  auto answer = app::invoke("detect_folders", Json::object());
  ASSERT_TRUE(answer) << answer.error();
  // Both lists hold exactly one entry; the extra braces make an array around each object. The
  // library is null for the save, which was not found through Steam.
  EXPECT_EQ(*answer, (Json{{"save",
                            {{{"path", platform::path_text(player)},
                              {"found_in", "local_low"},
                              {"library", nullptr},
                              {"steam_id", "76561198000000001"},
                              {"slot_count", 1},
                              {"latest_save", 1'741'180'020}}}},
                           {"mods",
                            {{{"path", platform::path_text(mods)},
                              {"found_in", "steam_library"},
                              {"library", platform::path_text(library)},
                              {"exists", true}}}}}));

  // Kept in the one test: the registry is shared with the tests that run beside it.
  ScopedRegistryText no_steam(L"Software\\Valve\\Steam", L"SteamPath", L"");
  // no_steam was built last, so it is destroyed first: it puts the forward-slash path back, then
  // steam_path puts back what was there before the test.
  EXPECT_EQ(platform::steam_folders(), std::vector<fs::path>{});
}

// The shortcut's target, read back through the shell as Windows will when the user logs in.
std::optional<fs::path> shortcut_target(const fs::path& file) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  std::optional<fs::path> target;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
    // IShellLinkW cannot load a file itself, so the same object is asked for its IPersistFile
    // side. Each interface holds its own reference and must be released before CoUninitialize.
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      wchar_t path[MAX_PATH];
      if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ)) &&
          SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0)))
        target = fs::path(path);
      persist->Release();
    }
    link->Release();
  }
  ::CoUninitialize();
  // Still empty if any COM step failed, which the caller's ASSERT_TRUE turns into a test failure.
  return target;
}

TEST(WindowsDetect, RunAtLoginPutsAShortcutToTheWindowInTheStartupFolder) {
  test::IsolatedHome home;
  auto shortcut = home.config_home() / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                  "Startup" / "Quindle.lnk";
  // The entry path is expected in both states, so the answer names the shortcut even when none
  // exists.
  auto state = [&](bool enabled) {
    return Json{{"enabled", enabled}, {"entry", platform::path_text(shortcut)}};
  };
  EXPECT_EQ(app::invoke("get_run_at_login", Json::object()), state(false));
  EXPECT_EQ(app::invoke("set_run_at_login", {{"enabled", true}}), state(true));
  auto program = platform::program_beside_this_one("quindle");
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->filename(), "quindle.exe");
  auto target = shortcut_target(shortcut);
  ASSERT_TRUE(target);
  // Compares which folder it is rather than how it is spelled, so a difference in case or a short
  // name does not fail the test.
  EXPECT_TRUE(fs::equivalent(target->parent_path(), program->parent_path()))
      << target->string() << " " << program->string();
  EXPECT_EQ(target->filename(), "quindle.exe");
  EXPECT_EQ(app::invoke("set_run_at_login", {{"enabled", false}}), state(false));
  EXPECT_FALSE(fs::exists(shortcut));
  // Turning it off twice must succeed, with the shortcut already gone.
  EXPECT_EQ(app::invoke("set_run_at_login", {{"enabled", false}}), state(false));
}

}  // namespace
}  // namespace quindle
