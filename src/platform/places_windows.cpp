/*
 * Finds the user's folders through environment variables for the settings, data and home roots,
 * the system's known folders for LocalLow, and the registry for Steam. The startup folder is built
 * on the settings root and passes its failure on. The module path and the registry string both
 * need a buffer sized at run time.
 */
#include "platform/windows_common.h"
// After windows.h, which windows_common.h brings.
#include <shlobj.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/places.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

Result<fs::path> config_root() { return env_folder(L"APPDATA", "APPDATA not set"); }

Result<fs::path> data_root() { return env_folder(L"LOCALAPPDATA", "LOCALAPPDATA not set"); }

Result<fs::path> home_folder() { return env_folder(L"USERPROFILE", "USERPROFILE not set"); }

Result<fs::path> startup_folder() {
  auto root = config_root();
  if (!root) return root;
  return *root / L"Microsoft\\Windows\\Start Menu\\Programs\\Startup";
}

Result<fs::path> program_beside_this_one(std::string_view name) {
  std::wstring self(MAX_PATH, L'\0');
  while (true) {
    DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return fail(last_os_error());
    // A length equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // 520, 1040 characters) until path and terminator fit.
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  return fs::path(self).parent_path() / (wide(name) + L".exe");
}

std::optional<fs::path> local_low_folder() {
  wchar_t* folder = nullptr;
  // The folder's name whether or not it has been made yet; the caller looks inside it anyway.
  HRESULT result =
      ::SHGetKnownFolderPath(FOLDERID_LocalAppDataLow, KF_FLAG_DONT_VERIFY, nullptr, &folder);
  std::optional<fs::path> path;
  // Copied before the string is freed below, which happens on failure too.
  if (SUCCEEDED(result) && folder) path = fs::path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

std::vector<fs::path> steam_folders() {
  DWORD size = 0;
  constexpr auto key = L"Software\\Valve\\Steam";
  if (::RegGetValueW(HKEY_CURRENT_USER, key, L"SteamPath", RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS)
    return {};
  // The size came back in bytes: 40 bytes make 20 characters, plus one spare.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, key, L"SteamPath", RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS)
    return {};
  // Drops the terminator and unused rest, which would otherwise become part of the path.
  value.resize(::wcsnlen(value.c_str(), value.size()));
  if (value.empty()) return {};
  // Steam writes the path with forward slashes.
  return {fs::path(value).make_preferred()};
}

}  // namespace quindle::platform
