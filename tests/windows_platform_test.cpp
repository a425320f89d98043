// Cases only the Windows build can run: DPAPI, the APPDATA-based folders, Win32 copies and the
// notification area's balloon.
#include "platform/notification_area_windows.h"
// After windows.h, which it brings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "platform/desktop.h"
#include "platform/disk.h"
#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/places.h"
#include "platform/secret.h"
#include "settings/settings.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace quindle {
namespace {
namespace fs = std::filesystem;

TEST(WindowsPlatform, ProtectedKeyRoundTripsAndIsStandardBase64) {
  // A key-like text, one with a NUL inside (the explicit length 3 keeps it from ending the
  // string), a long one and one outside ASCII.
  for (std::string plain : {std::string("eyJhbGciOi.secret"), std::string("a\0b", 3),
                            std::string(5000, 'k'), std::string("ключ ☁")}) {
    auto sealed = platform::protect_secret(plain);
    ASSERT_TRUE(sealed) << sealed.error();
    // A line break or a character of the URL-safe alphabet would be found here; the next check
    // wants whole groups of four, padding included.
    EXPECT_EQ(sealed->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(sealed->size() % 4, 0u);
    auto opened = platform::unprotect_secret(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, plain);
  }
}

// Flips one bit in the middle of a Base64 text's bytes, keeping it valid Base64.
std::string tampered(std::string text) {
  // The text must not be empty. The middle of a sealed key lies before any = padding, and the
  // character put there always differs from the old one: A becomes B, anything else becomes A.
  // Length and alphabet stay valid.
  auto at = text.size() / 2;
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

TEST(WindowsPlatform, TamperedOrForeignBlobsDoNotUnprotect) {
  auto sealed = platform::protect_secret("eyJhbGciOi.secret");
  ASSERT_TRUE(sealed) << sealed.error();
  // A sealed text with one character changed, one that is not Base64, one that is Base64 but did
  // not come from protect_secret, and the empty text.
  for (std::string stored : {tampered(*sealed), std::string("plain-key"),
                             std::string("c2VjcmV0c2VjcmV0c2VjcmV0"), std::string()})
    EXPECT_FALSE(platform::unprotect_secret(stored)) << stored;
}

TEST(WindowsPlatform, SettingsTakeATamperedKeyAsTheStoredText) {
  test::IsolatedHome home;
  SyncConfig config;
  config.supabase_key = "eyJhbGciOi.secret";
  ASSERT_TRUE(save_config(config));
  // parse_config_text gives the key as the file holds it, while load_config also unprotects it;
  // the two comparisons below show the difference.
  auto stored = parse_config_text(test::read_file(home.settings_file()));
  ASSERT_TRUE(stored && stored->supabase_key);
  EXPECT_NE(*stored->supabase_key, "eyJhbGciOi.secret");
  EXPECT_EQ(load_config()->supabase_key, config.supabase_key);

  auto broken = tampered(*stored->supabase_key);
  test::write_file(home.settings_file(), "{\"supabase_key\": \"" + broken + "\"}");
  auto loaded = load_config();
  ASSERT_TRUE(loaded) << loaded.error();
  // A key that does not unprotect is no load error: it comes back exactly as stored.
  EXPECT_EQ(loaded->supabase_key, broken);
}

TEST(WindowsPlatform, FoldersNeedAppData) {
  test::ScopedEnv env;
  // An empty APPDATA has to count as a missing one, or folders would be built on an empty root.
  for (bool empty : {false, true}) {
    empty ? env.set("APPDATA", "") : env.unset("APPDATA");
    EXPECT_EQ(platform::config_root().error(), "APPDATA not set");
    EXPECT_EQ(app::invoke("get_startup_folder", app::Json::object()),
              Result<app::Json>(fail("APPDATA not set")));
    EXPECT_EQ(app::invoke("open_startup_folder", app::Json::object()),
              Result<app::Json>(fail("APPDATA not set")));
    // Loading fails here instead of falling back to default settings.
    EXPECT_EQ(load_config().error(), "APPDATA not set");
  }
}

TEST(WindowsPlatform, StartupFolderJoinsAppDataWithOneBackslash) {
  const std::string expected =
      R"(C:\Users\Ann Lee\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Startup)";
  // The same folder without and with a closing backslash; always appending a separator would
  // double it in the second case.
  for (const char* appdata :
       {R"(C:\Users\Ann Lee\AppData\Roaming)", R"(C:\Users\Ann Lee\AppData\Roaming\)"}) {
    test::ScopedEnv env;
    env.set("APPDATA", appdata);
    EXPECT_EQ(app::invoke("get_startup_folder", app::Json::object()), app::Json(expected))
        << appdata;
  }
}

TEST(WindowsPlatform, CopyKeepsTheTimeAndReplacesAnExistingFile) {
  test::TempDir dir;
  auto source = dir.path() / "Money.json";
  auto destination = dir.path() / "copy of Money.json";
  test::write_file(source, "{\"LifetimeEarnings\": 12}");
  // The nanoseconds are a multiple of 100, the finest step a Windows file time holds, so nothing
  // is lost to rounding.
  test::set_mtime(source, 1'700'000'000, 123'456'700);
  ASSERT_TRUE(platform::copy_file(source, destination));
  test::write_file(source, "{\"LifetimeEarnings\": 99999}");
  test::set_mtime(source, 1'700'000'100, 900'000'000);

  auto replaced = platform::copy_file(source, destination);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(test::read_file(destination), "{\"LifetimeEarnings\": 99999}");
  // The destination takes the source's new time, not the moment of copying.
  EXPECT_EQ(platform::file_status(destination)->mtime,
            (platform::FileTime{1'700'000'100, 900'000'000}));

  // Error 2 is file not found, reported for the source. The failed copy must leave the
  // destination's content alone.
  auto missing = platform::copy_file(dir.path() / "nothing", destination);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), platform::named_error_text(dir.path() / "nothing", 2));
  EXPECT_EQ(test::read_file(destination), "{\"LifetimeEarnings\": 99999}");
}

TEST(WindowsPlatform, ErrorTextsAreWindowsOwnWithTheNumber) {
  auto text = platform::os_error_text(2);
  // The wording comes from Windows and depends on its language, so only the ending is compared.
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  // Windows ends its message texts with a line break, which has to be gone.
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(WindowsPlatform, NamesAreUtf8BothWays) {
  test::TempDir dir;
  auto folder = dir.path() / fs::path(u8"Schedule ☁ Ä");
  ASSERT_TRUE(fs::create_directory(folder));
  ASSERT_TRUE(platform::write_file(folder / fs::path(u8"Spiel ü.json"), "x"));
  auto listed = platform::list_folder(folder);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  // The name comes back as UTF-8 bytes, so matching a plain literal needs UTF-8 as the compiler's
  // execution character set.
  EXPECT_EQ(listed->front().name, "Spiel ü.json");
  EXPECT_EQ(platform::path_text(folder.filename()), "Schedule ☁ Ä");
}

// Keeps what notify_desktop asks of the notification area, for as long as it lives.
class RecordingArea final : public platform::NotificationArea {
 public:
  // Whether the window existed is noted at the moment of the call, because it is gone by the time
  // a test looks.
  struct Call {
    DWORD message;
    NOTIFYICONDATAW icon;
    bool window_alive;
  };
  // Building the object is enough to put it in use: notify_desktop takes no area as an argument
  // and still reaches this one.
  RecordingArea() : in_use_(*this) {}

  bool notify_icon(DWORD message, const NOTIFYICONDATAW& icon) override {
    calls.push_back({message, icon, ::IsWindow(icon.hWnd) != FALSE});
    return takes_it;
  }
  // Returns at once, so a test sees the length of the wait without sitting through it.
  void wait_while_shown(DWORD milliseconds) override { waits.push_back(milliseconds); }

  bool takes_it = true;
  std::vector<Call> calls;
  std::vector<DWORD> waits;

 private:
  // Declared last, so it is destroyed first, while calls and waits still exist.
  platform::NotificationAreaInUse in_use_;
};

TEST(WindowsNotification, TheBalloonShowsTheTitleAndBodyAsWideTextCutToTheirFields) {
  const std::string floppy = "\xF0\x9F\x92\xBE";  // U+1F4BE, two UTF-16 units
  struct Case {
    std::string title, body;
    std::wstring shown_title, shown_body;
  };
  // The limits count UTF-16 units. In the title, 62 letters and the pair make 64, over 63, so 62
  // remain; 61 and the pair make exactly 63 and fit. In the body, 254 + 2 = 256 is over 255, while
  // 253 + 2 just fits.
  const Case cases[] = {
      {"Quindle: Upload failed", "Bucket \"saves\" not found", L"Quindle: Upload failed",
       L"Bucket \"saves\" not found"},
      {"Quindle: Ann\xE2\x80\x99s save", "\xD0\x9D\xD0\xB5\xD1\x82 \xE2\x80\x93 " + floppy,
       L"Quindle: Ann\u2019s save", L"\u041D\u0435\u0442 \u2013 \U0001F4BE"},
      // szInfoTitle holds 63 characters and szInfo 255, each with its NUL.
      {std::string(100, 'T'), std::string(300, 'b'), std::wstring(63, L'T'),
       std::wstring(255, L'b')},
      // A pair that does not fit whole is left out whole.
      {std::string(62, 'T') + floppy, std::string(254, 'b') + floppy, std::wstring(62, L'T'),
       std::wstring(254, L'b')},
      {std::string(61, 'T') + floppy, std::string(253, 'b') + floppy,
       std::wstring(61, L'T') + L"\U0001F4BE", std::wstring(253, L'b') + L"\U0001F4BE"},
  };
  for (const auto& c : cases) {
    RecordingArea area;
    auto shown = platform::notify_desktop(c.title, c.body);
    EXPECT_TRUE(shown) << shown.error();
    ASSERT_EQ(area.calls.size(), 2u) << c.title;
    const auto& added = area.calls[0];
    EXPECT_EQ(added.message, DWORD{NIM_ADD});
    EXPECT_EQ(added.icon.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_TRUE(added.window_alive);
    EXPECT_EQ(added.icon.uFlags, UINT{NIF_ICON | NIF_TIP | NIF_INFO});
    // System icons are shared, so loading this one again gives the same handle to compare with.
    EXPECT_EQ(added.icon.hIcon, ::LoadIconA(nullptr, IDI_WARNING));
    EXPECT_EQ(added.icon.dwInfoFlags, DWORD{NIIF_WARNING});
    EXPECT_EQ(std::wstring(added.icon.szTip), L"Quindle");
    EXPECT_EQ(std::wstring(added.icon.szInfoTitle), c.shown_title);
    EXPECT_EQ(std::wstring(added.icon.szInfo), c.shown_body);
    // The balloon stays a few seconds, then the same icon goes, and its window after it.
    EXPECT_EQ(area.waits, std::vector<DWORD>{6000});
    const auto& removed = area.calls[1];
    EXPECT_EQ(removed.message, DWORD{NIM_DELETE});
    // The shell knows this icon by its window and number together; with another pair the delete
    // would miss it.
    EXPECT_EQ(removed.icon.hWnd, added.icon.hWnd);
    EXPECT_EQ(removed.icon.uID, added.icon.uID);
    EXPECT_TRUE(removed.window_alive);
    EXPECT_FALSE(::IsWindow(added.icon.hWnd));
  }
}

TEST(WindowsNotification, AnAreaThatRefusesTheIconFailsWithoutWaiting) {
  RecordingArea area;
  area.takes_it = false;
  EXPECT_EQ(platform::notify_desktop("Quindle: Fetch failed", "offline"),
            Result<void>(fail("the notification area could not show the notification")));
  // The add is the single call: an icon that was not taken is not deleted either, yet the window
  // is still destroyed on this path.
  ASSERT_EQ(area.calls.size(), 1u);
  EXPECT_EQ(area.calls[0].message, DWORD{NIM_ADD});
  EXPECT_TRUE(area.waits.empty());
  EXPECT_FALSE(::IsWindow(area.calls[0].icon.hWnd));
}

}  // namespace
}  // namespace quindle
