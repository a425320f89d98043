// Cases only the Windows build can run: DPAPI, the APPDATA-based folders and Win32 copies.
#include <gtest/gtest.h>

#include <string>

#include "app/commands.h"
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
  for (std::string plain : {std::string("eyJhbGciOi.secret"), std::string("a\0b", 3),
                            std::string(5000, 'k'), std::string("ключ ☁")}) {
    auto sealed = platform::protect_secret(plain);
    ASSERT_TRUE(sealed) << sealed.error();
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
  auto at = text.size() / 2;
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

TEST(WindowsPlatform, TamperedOrForeignBlobsDoNotUnprotect) {
  auto sealed = platform::protect_secret("eyJhbGciOi.secret");
  ASSERT_TRUE(sealed) << sealed.error();
  for (std::string stored : {tampered(*sealed), std::string("plain-key"),
                             std::string("c2VjcmV0c2VjcmV0c2VjcmV0"), std::string()})
    EXPECT_FALSE(platform::unprotect_secret(stored)) << stored;
}

TEST(WindowsPlatform, SettingsTakeATamperedKeyAsTheStoredText) {
  test::IsolatedHome home;
  SyncConfig config;
  config.supabase_key = "eyJhbGciOi.secret";
  ASSERT_TRUE(save_config(config));
  auto stored = parse_config_text(test::read_file(home.settings_file()));
  ASSERT_TRUE(stored && stored->supabase_key);
  EXPECT_NE(*stored->supabase_key, "eyJhbGciOi.secret");
  EXPECT_EQ(load_config()->supabase_key, config.supabase_key);

  auto broken = tampered(*stored->supabase_key);
  test::write_file(home.settings_file(), "{\"supabase_key\": \"" + broken + "\"}");
  auto loaded = load_config();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->supabase_key, broken);
}

TEST(WindowsPlatform, FoldersNeedAppData) {
  test::ScopedEnv env;
  for (bool empty : {false, true}) {
    empty ? env.set("APPDATA", "") : env.unset("APPDATA");
    EXPECT_EQ(platform::config_root().error(), "APPDATA not set");
    EXPECT_EQ(app::invoke("get_startup_folder", app::Json::object()),
              Result<app::Json>(fail("APPDATA not set")));
    EXPECT_EQ(app::invoke("open_startup_folder", app::Json::object()),
              Result<app::Json>(fail("APPDATA not set")));
    EXPECT_EQ(load_config().error(), "APPDATA not set");
  }
}

TEST(WindowsPlatform, StartupFolderJoinsAppDataWithOneBackslash) {
  const std::string expected =
      R"(C:\Users\Ann Lee\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Startup)";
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
  test::set_mtime(source, 1'700'000'000, 123'456'700);
  ASSERT_TRUE(platform::copy_file(source, destination));
  test::write_file(source, "{\"LifetimeEarnings\": 99999}");
  test::set_mtime(source, 1'700'000'100, 900'000'000);

  auto replaced = platform::copy_file(source, destination);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(test::read_file(destination), "{\"LifetimeEarnings\": 99999}");
  EXPECT_EQ(platform::file_status(destination)->mtime,
            (platform::FileTime{1'700'000'100, 900'000'000}));

  auto missing = platform::copy_file(dir.path() / "nothing", destination);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), platform::named_error_text(dir.path() / "nothing", 2));
  EXPECT_EQ(test::read_file(destination), "{\"LifetimeEarnings\": 99999}");
}

TEST(WindowsPlatform, ErrorTextsAreWindowsOwnWithTheNumber) {
  auto text = platform::os_error_text(2);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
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
  EXPECT_EQ(listed->front().name, "Spiel ü.json");
  EXPECT_EQ(platform::path_text(folder.filename()), "Schedule ☁ Ä");
}

}  // namespace
}  // namespace quindle
