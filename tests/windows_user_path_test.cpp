// The user's PATH in the registry, as the installer changes it through quindle-cli: read and
// written whole with its type, or left exactly as it was. HKEY_CURRENT_USER is a scratch key of
// this process meanwhile, so that the user running the tests keeps their own.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/user_path.h"
#include "support/results.h"

namespace quindle {
namespace {

const std::wstring quindle = LR"(C:\users\Ann\AppData\Local\Programs\Quindle)";

// HKEY_CURRENT_USER, for this process, is a key of its own that is gone afterwards.
class ScratchUser {
 public:
  ScratchUser() {
    name_ = L"Software\\Quindle test user " + std::to_wstring(::GetCurrentProcessId());
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, key_), ERROR_SUCCESS);
  }
  ~ScratchUser() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, name_.c_str());
  }
  ScratchUser(const ScratchUser&) = delete;
  ScratchUser& operator=(const ScratchUser&) = delete;

 private:
  std::wstring name_;
  HKEY key_ = nullptr;
};

struct Stored {
  DWORD type = REG_NONE;
  std::wstring data;  // as stored, its NULs too
  bool operator==(const Stored&) const = default;
  friend void PrintTo(const Stored& stored, std::ostream* out) {
    *out << "type " << stored.type << ", " << stored.data.size() << " characters";
  }
};

std::optional<Stored> stored_path() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  Stored stored;
  DWORD size = 0;
  LSTATUS status = ::RegQueryValueExW(key, L"Path", nullptr, &stored.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    stored.data.resize((size + 1) / sizeof(wchar_t));
    status = ::RegQueryValueExW(key, L"Path", nullptr, &stored.type,
                                reinterpret_cast<BYTE*>(stored.data.data()), &size);
    stored.data.resize(size / sizeof(wchar_t));
  }
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return stored;
}

void store_path(DWORD type, const std::wstring& data) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(::RegSetValueExW(key, L"Path", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size() * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

// A text value as written with its terminating NUL.
std::wstring text(const std::wstring& value) { return value + L'\0'; }

TEST(WindowsUserPath, TheEntryIsAddedAndRemovedWithTheValuesTypeKept) {
  const std::wstring profile = LR"(%USERPROFILE%\AppData\Local\Microsoft\WindowsApps)";
  struct Case {
    DWORD type;
    std::wstring before, after;
  };
  const Case cases[] = {
      {REG_EXPAND_SZ, profile, profile + L";" + quindle},
      {REG_SZ, profile + L";", profile + L";" + quindle + L";"},
      {REG_EXPAND_SZ, std::wstring(1023, L'p'), std::wstring(1023, L'p') + L";" + quindle},
      {REG_EXPAND_SZ, profile + L";" + std::wstring(8000, L'x') + L";",
       profile + L";" + std::wstring(8000, L'x') + L";" + quindle + L";"},
      {REG_SZ, L"C:\\Tools;\u65E5\u672C;\U0001F4BE",
       L"C:\\Tools;\u65E5\u672C;\U0001F4BE;" + quindle},
  };
  for (const auto& c : cases) {
    ScratchUser user;
    store_path(c.type, text(c.before));
    EXPECT_EQ(platform::add_to_user_path(quindle), Result<bool>(true));
    EXPECT_EQ(stored_path(), (Stored{c.type, text(c.after)}));
    // Installed again over itself: nothing more.
    EXPECT_EQ(platform::add_to_user_path(quindle), Result<bool>(false));
    EXPECT_EQ(stored_path(), (Stored{c.type, text(c.after)}));
    EXPECT_EQ(platform::remove_from_user_path(quindle), Result<bool>(true));
    EXPECT_EQ(stored_path(), (Stored{c.type, text(c.before)}));
    EXPECT_EQ(platform::remove_from_user_path(quindle), Result<bool>(false));
  }

  // No PATH of the user's own yet: one is made, as Windows makes it, and goes again.
  ScratchUser user;
  EXPECT_EQ(platform::add_to_user_path(quindle), Result<bool>(true));
  EXPECT_EQ(stored_path(), (Stored{REG_EXPAND_SZ, text(quindle)}));
  EXPECT_EQ(platform::remove_from_user_path(quindle), Result<bool>(true));
  EXPECT_EQ(stored_path(), std::nullopt);
}

TEST(WindowsUserPath, APathThatCannotBeChangedExactlyIsLeftAsItWas) {
  const std::wstring high_surrogate(1, static_cast<wchar_t>(0xD83D));
  struct Case {
    DWORD type;
    std::wstring data;
  };
  const Case cases[] = {
      {REG_MULTI_SZ, std::wstring(L"C:\\Tools\0C:\\bin\0\0", 17)},
      {REG_BINARY, L"C:\\Tools"},
      {REG_SZ, text(L"C:\\Tools;" + high_surrogate + L";C:\\bin")},
      {REG_EXPAND_SZ, text(std::wstring(L"C:\\Tools\0C:\\bin", 15))},
      // Added to, it would pass the 32,767 characters Windows gives a variable; there is nothing
      // to remove from it.
      {REG_EXPAND_SZ, text(std::wstring(32740, L'p'))},
  };
  for (const auto& c : cases) {
    ScratchUser user;
    store_path(c.type, c.data);
    for (auto change : {platform::add_to_user_path, platform::remove_from_user_path}) {
      auto changed = change(quindle);
      if (c.data.size() > 30000 && change == platform::remove_from_user_path) {
        EXPECT_EQ(changed, Result<bool>(false));
        continue;
      }
      ASSERT_FALSE(changed);
      EXPECT_EQ(changed.error().kind, ErrorKind::refused);
      EXPECT_TRUE(changed.error().text.starts_with("The user's PATH (HKCU\\Environment\\Path) "))
          << changed.error();
      EXPECT_TRUE(changed.error().text.ends_with("; it was left as it was")) << changed.error();
      EXPECT_EQ(stored_path(), (Stored{c.type, c.data}));
    }
  }

  ScratchUser user;
  store_path(REG_EXPAND_SZ, text(L"C:\\Tools"));
  auto relative = platform::add_to_user_path(L"Programs\\Quindle");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().kind, ErrorKind::refused);
  EXPECT_EQ(stored_path(), (Stored{REG_EXPAND_SZ, text(L"C:\\Tools")}));
}

}  // namespace
}  // namespace quindle
