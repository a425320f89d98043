#include "platform/windows_common.h"
// After windows.h, which windows_common.h brings.
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/user_path.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;
namespace {

constexpr auto environment_key = L"Environment";
constexpr auto path_value = L"Path";
// The longest value of a variable Windows gives a program, its NUL among them.
constexpr std::size_t longest_variable = 32767;

struct KeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::unexpected<Error> left_as_it_was(const std::string& why) {
  return fail(ErrorKind::refused,
              "The user's PATH (HKCU\\Environment\\Path) " + why + "; it was left as it was");
}

// The value as stored: its text without the terminating NULs, and its type; nothing when there is
// no value.
struct StoredPath {
  std::wstring text;
  DWORD type = REG_EXPAND_SZ;
};

Result<std::optional<StoredPath>> read_path(HKEY key) {
  // Read whole whatever its length; it may grow between the two calls.
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = ::RegQueryValueExW(key, path_value, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<StoredPath>();
    if (status != ERROR_SUCCESS) return fail(os_error(static_cast<int>(status)));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return left_as_it_was("is not text");
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = ::RegQueryValueExW(key, path_value, nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &got);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return fail(os_error(static_cast<int>(status)));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return left_as_it_was("is not text");
    if (got % sizeof(wchar_t) != 0) return left_as_it_was("is not text");
    data.resize(got / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    if (data.find(L'\0') != std::wstring::npos) return left_as_it_was("holds a NUL character");
    return std::optional<StoredPath>(StoredPath{std::move(data), type});
  }
}

Result<void> write_path(HKEY key, const StoredPath& path) {
  LSTATUS status =
      path.text.empty()
          ? ::RegDeleteValueW(key, path_value)
          : ::RegSetValueExW(key, path_value, 0, path.type,
                             reinterpret_cast<const BYTE*>(path.text.c_str()),
                             static_cast<DWORD>((path.text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return fail(os_error(static_cast<int>(status)));
  // Explorer reads the user's variables again, so that programs it starts from now on see the
  // change; a window that does not answer is not waited for long.
  ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(environment_key), SMTO_ABORTIFHUNG, 5000, nullptr);
  return {};
}

using Edit = Result<std::optional<std::string>> (*)(std::string_view path, std::string_view folder);

Result<bool> change_user_path(const fs::path& folder, Edit edit) {
  if (!folder.is_absolute())
    return fail(ErrorKind::refused,
                path_text(folder) + " is no absolute path, which an entry of PATH must be");
  HKEY raw = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, environment_key, 0, nullptr, 0,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &raw, nullptr);
  if (status != ERROR_SUCCESS) return fail(os_error(static_cast<int>(status)));
  Key key(raw);
  auto stored = read_path(key.get());
  if (!stored) return fail(stored.error());
  StoredPath path = stored->value_or(StoredPath{});
  // The edit works on UTF-8; a value that would not come back exactly (an unpaired surrogate) is
  // not written back.
  auto text = utf8(path.text);
  if (wide(text) != path.text) return left_as_it_was("holds characters that do not convert back");
  auto edited = edit(text, path_text(folder));
  if (!edited) return fail(edited.error());
  if (!*edited) return false;
  StoredPath changed{wide(**edited), path.type};
  if (changed.text.size() + 1 > longest_variable)
    return left_as_it_was("would be longer than the " + std::to_string(longest_variable - 1) +
                          " characters Windows gives a program");
  if (auto written = write_path(key.get(), changed); !written) return fail(written.error());
  return true;
}

Result<std::optional<std::string>> remove_entry_edit(std::string_view path,
                                                     std::string_view folder) {
  return path_without_entry(path, folder);
}

}  // namespace

Result<bool> add_to_user_path(const fs::path& folder) {
  return change_user_path(folder, path_with_entry);
}

Result<bool> remove_from_user_path(const fs::path& folder) {
  return change_user_path(folder, remove_entry_edit);
}

}  // namespace quindle::platform
