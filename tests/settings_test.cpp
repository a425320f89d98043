/*
 * Checks the settings from text to disk. The JSON writer, the reader and the clean-up of typed
 * paths are tested first as functions on strings, then loading and saving are tested inside an
 * isolated home. Several disk tests look at a result both through load_config and by passing the
 * raw file to parse_config_text, because a load opens the sealed key while the raw text shows what
 * was stored. On Linux the sealed key depends on a second file, secret.key in the data folder, so
 * a test that breaks that file must put it back before the key can be read again.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

#include "support/os.h"
#include "support/results.h"
#include "support/scoped_env.h"

namespace quindle {
namespace {
namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk, so the text can be compared byte for byte on
// Windows too.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Makes missing parent folders first, since a stream does not create them, and replaces any
// earlier content. The temporary stream is closed at the end of the statement, so the file is
// complete when this returns.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Pins the exact text: two spaces of indent, fields in a fixed order, unset ones as null, each
// backslash doubled and no line break after the closing brace.
TEST(Settings, WritesSevenLinesInFieldOrder) {
  SyncConfig config;
  config.save_path = R"(C:\Users\Ann\AppData\LocalLow\TVGS\Schedule I\Saves)";
  EXPECT_EQ(config_file_text(config),
            "{\n"
            "  \"save_path\": \"C:\\\\Users\\\\Ann\\\\AppData\\\\LocalLow\\\\TVGS\\\\Schedule "
            "I\\\\Saves\",\n"
            "  \"mods_path\": null,\n"
            "  \"cloud_path\": null,\n"
            "  \"supabase_url\": null,\n"
            "  \"supabase_key\": null,\n"
            "  \"bucket_name\": null\n"
            "}");
}

TEST(Settings, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"quote \" and back\\slash", R"("quote \" and back\\slash")"},
      {"line\nreturn\rtab\tback\bfeed\f", R"("line\nreturn\rtab\tback\bfeed\f")"},
      {std::string("nul\x01\x1f", 5), R"("nul\u0001\u001f")"},
      {"Grüße / 日本 \x7f", "\"Grüße / 日本 \x7f\""},
  };
  for (const auto& c : cases) {
    SyncConfig config;
    config.bucket_name = c.value;
    auto text = config_file_text(config);
    // The line break and brace after the value hold only because player_name is unset, which makes
    // bucket_name the last entry.
    EXPECT_NE(text.find("\"bucket_name\": " + c.written + "\n}"), std::string::npos) << text;
    auto read = parse_config_text(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->bucket_name, c.value);
  }
}

// Unknown keys are skipped with everything inside them: the nested save_path of 5 would be a type
// error at the top level, and the second extra is no duplicate error. A null field and a missing
// one both read as nullopt.
TEST(Settings, ReadRules) {
  auto read = parse_config_text(
      " \r\n\t{\"extra\": [1, {\"save_path\": 5}], \"save_path\": \"\", \"mods_path\": null,"
      " \"cloud_path\": \"c\", \"extra\": true}\n ");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->save_path, "");
  EXPECT_EQ(read->mods_path, std::nullopt);
  EXPECT_EQ(read->cloud_path, "c");
  EXPECT_EQ(read->supabase_url, std::nullopt);
}

// Outer space goes first, then one pair of quotes, and only when both ends have one. So a doubled
// pair keeps its inner quotes, and an opening quote without a partner stays part of the path.
TEST(Settings, TypedPathsLoseSurroundingQuotesAndSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"C:\\Users\\Jos\xC3\xA9\\Saves\"", "C:\\Users\\Jos\xC3\xA9\\Saves"},
      {"  \"D:\\Games\" \n", "D:\\Games"},
      {" /home/ann/Saves ", "/home/ann/Saves"},
      {"\"C:\\Saves", "\"C:\\Saves"},
      {"\"\"C:\\x\"\"", "\"C:\\x\""},
      {"\"", "\""},
      {"\"\"", ""},
  };
  for (const auto& [typed, path] : cases) EXPECT_EQ(typed_path(typed), path) << typed;
}

TEST(Settings, ReaderFailuresNameProblemLineAndColumn) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A scalar of the wrong type is reported at its last character: -2.5 fills columns 15 to 18 and
  // gives 18. A list or map is reported just before its bracket, which stands at 15 and gives 14.
  // Columns count characters, not bytes: in the case with é the 7 is the 25th character but the
  // 26th byte.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n", "EOF while parsing a value at line 2 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"save_path\":", "EOF while parsing a value at line 1 column 13"},
      {"{\"save_path\": \"abc", "EOF while parsing a string at line 1 column 18"},
      {"{\n  \"save_path\": 5,\n  \"mods_path\": null\n}",
       "invalid type: integer `5`, expected a string at line 2 column 16"},
      {"{\"save_path\": -2.5}",
       "invalid type: floating point `-2.5`, expected a string at line 1 column 18"},
      {"{\"bucket_name\": false}",
       "invalid type: boolean `false`, expected a string at line 1 column 21"},
      {"{\"save_path\": [\"a\"]}", "invalid type: sequence, expected a string at line 1 column 14"},
      {"{\"save_path\": {}}", "invalid type: map, expected a string at line 1 column 14"},
      {"{\"save_path\": \"a\",\n \"save_path\": \"b\"}",
       "duplicate field `save_path` at line 2 column 12"},
      {"{\"save_path\": \"a\"} x", "trailing characters at line 1 column 20"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\"save_path\" \"a\"}", "expected `:` at line 1 column 14"},
      {"{\"save_path\": \"a\" \"mods_path\"}", "expected `,` or `}` at line 1 column 19"},
      {"{\"save_path\": \"a\",}", "trailing comma at line 1 column 19"},
      {"{save_path: 1}", "key must be a string at line 1 column 2"},
      {"{\"save_path\": nul}", "expected ident at line 1 column 18"},
      {"{\"save_path\": }", "expected value at line 1 column 15"},
      {"{\"x\": 01}", "invalid number at line 1 column 8"},
      {"{\"save_path\": \"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17"},
      {"{\"save_path\": \"\\q\"}", "invalid escape at line 1 column 17"},
      {"5", "invalid type: integer `5`, expected struct SyncConfig at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct SyncConfig at line 1 column 3"},
      {"{\"x\": \"é\", \"save_path\": 7}",
       "invalid type: integer `7`, expected a string at line 1 column 25"},
      // The library's reader would end the text at a NUL byte and pass over a byte-order mark.
      {std::string("{\"save_path\": \"a\"}\0garbage", 26),
       "trailing characters at line 1 column 19"},
      {std::string("{}\n\0", 4), "trailing characters at line 2 column 1"},
      {std::string("{\"save_path\": \0}", 16), "expected value at line 1 column 15"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  // The cases with a NUL byte give their length, because a string built from the bare literal
  // would stop at the NUL. The first one is 18 bytes of JSON, the NUL and 7 bytes of trailing
  // text, 26 in all, and the error falls on column 19, the NUL itself.
  for (const auto& c : cases) {
    auto read = parse_config_text(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
}

// GoogleTest builds a new fixture for every test, so the home and its environment are set up
// before each body runs and files or variables changed by one test do not carry over to the next.
class SettingsStore : public ::testing::Test {
 protected:
  test::IsolatedHome home;
};

// A missing settings file is not an error: the load gives the defaults and prepares the folder,
// but leaves writing the file to save_config.
TEST_F(SettingsStore, FirstLoadCreatesFolderButNoFile) {
  auto config = load_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(*config, SyncConfig{});
  EXPECT_TRUE(fs::is_directory(home.config_home() / "Quindle"));
  EXPECT_FALSE(fs::exists(home.settings_file()));
}

TEST_F(SettingsStore, RoundTripsEveryValueWithTheKeyProtected) {
  // The values follow the order in which the fields are written. They mix non-ASCII text with an
  // unset bucket_name, so the round trip also shows that nullopt survives.
  SyncConfig config{"/home/ann/Saves",       "",
                    "/mnt/drive/Schedule ☁", "https://x.supabase.co",
                    "eyJhbGciOi.secret",     std::nullopt};
  ASSERT_TRUE(save_config(config));
  auto loaded = load_config();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, config);

  // The load above has already opened the key, so only the raw file can show that it was not
  // stored in the clear. What stands there must consist of Base64 characters alone.
  auto text = read_file(home.settings_file());
  EXPECT_EQ(text.find("eyJhbGciOi.secret"), std::string::npos);
  auto stored = parse_config_text(text);
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->supabase_key, config.supabase_key);
  EXPECT_EQ(stored->supabase_key->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  // With the one field that differs put back, a single comparison shows that all the others were
  // stored as given.
  stored->supabase_key = config.supabase_key;
  EXPECT_EQ(*stored, config);

  // Windows keeps the key with DPAPI and gives files their folder's access rights.
  if (test::on_windows()) return;
  // Both files must be readable and writable by their owner alone, because the settings file holds
  // the sealed key and secret.key is what opens it.
  EXPECT_EQ(fs::status(home.settings_file()).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(home.data_home() / "Quindle" / "secret.key").permissions(), fs::perms(0600));
}

// Text that cannot be opened as a sealed key is returned as the key itself instead of failing the
// load, so a settings file written by hand works.
TEST_F(SettingsStore, KeyThatIsNotProtectedIsTakenAsItStands) {
  // Plain text, text that decodes as Base64 but was never sealed, and an empty key.
  for (std::string stored : {"plain-key", "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0", ""}) {
    write_file(home.settings_file(), "{\"supabase_key\": \"" + stored + "\"}");
    auto loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->supabase_key, stored);
  }
  // The next save protects it; a lost key file makes the stored text the key again (Linux keeps
  // the key in a file; Windows' DPAPI case is in windows_platform_test.cpp).
  if (test::on_windows()) return;
  // The file still holds the key from the loop's last round, and this load and save seals it.
  // While secret.key exists a load opens the stored text; once it is removed, the same load
  // returns that text as it stands.
  ASSERT_TRUE(save_config(*load_config()));
  EXPECT_NE(parse_config_text(read_file(home.settings_file()))->supabase_key, "");
  EXPECT_EQ(load_config()->supabase_key, "");
  fs::remove(home.data_home() / "Quindle" / "secret.key");
  auto stored = parse_config_text(read_file(home.settings_file()))->supabase_key;
  EXPECT_EQ(load_config()->supabase_key, stored);
}

TEST_F(SettingsStore, BrokenFilesFailToLoad) {
  // The byte 0xff cannot occur in UTF-8. The error carries no line or column, unlike the JSON
  // reader's messages.
  write_file(home.settings_file(), "{\"save_path\": \"\xff\"}");
  EXPECT_EQ(load_config().error(), "stream did not contain valid UTF-8");
  write_file(home.settings_file(), "");
  EXPECT_EQ(load_config().error(), "EOF while parsing a value at line 1 column 0");
  // Saving replaces a broken file whole, without reading it.
  ASSERT_TRUE(save_config(SyncConfig{}));
  EXPECT_TRUE(load_config());
}

// Nothing a user can put where the settings file belongs may hang, abort or exhaust memory.
TEST_F(SettingsStore, AnythingButASmallRegularFileFailsToLoadAtOnce) {
  const auto file = home.settings_file();
  const std::string not_regular = file.string() + " is not a regular file";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  // The type has to be checked before reading: opening a FIFO waits for a writer, and /dev/zero
  // never ends. The oversized text is 1048576 spaces and two braces, 1048578 bytes, so it is two
  // over the limit.
  const Case cases[] = {
      {"folder", [&] { fs::create_directories(file); }, not_regular},
      {"FIFO", [&] { ASSERT_TRUE(test::make_fifo(file)); }, not_regular},
      {"link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }, not_regular},
      {"over one megabyte", [&] { write_file(file, "{" + std::string(1 << 20, ' ') + "}"); },
       file.string() + " is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Windows has no FIFOs, and no device a link could point at.
    if (test::on_windows() && std::string_view(c.what) != "folder" &&
        std::string_view(c.what) != "over one megabyte")
      continue;
    // A FIFO or link can only be made inside an existing folder, so the parent has to be there
    // before make runs.
    fs::create_directories(file.parent_path());
    // A failed ASSERT inside make leaves only the lambda, not the test. The load would then find
    // no file and succeed, and the check below would still report the case.
    c.make();
    auto loaded = load_config();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
    // remove_all clears a folder as well as a file, and takes away the link without touching its
    // target, so the next case finds the path free.
    fs::remove_all(file);
  }
  // Two braces and 1048574 spaces make exactly 1048576 bytes, which shows that the limit itself is
  // still allowed.
  write_file(file, "{" + std::string((1 << 20) - 2, ' ') + "}");
  EXPECT_TRUE(load_config());
}

// With its key file lost or damaged, a stored key comes back from a load as the sealed text.
// Saving that text again must keep it as it is, so that the real key returns with the key file.
TEST_F(SettingsStore, AKeyThatCannotBeOpenedIsKeptWhenItComesBackUnchanged) {
  if (test::on_windows())
    GTEST_SKIP() << "Windows keeps the key sealed by DPAPI, not in a key file";
  const auto key_file = home.data_home() / "Quindle" / "secret.key";
  struct Case {
    const char* what;
    std::function<void()> break_key;
  };
  // Both cases move the real key file aside instead of deleting it, because the end of each round
  // needs it back.
  const Case cases[] = {
      {"missing", [&] { fs::rename(key_file, key_file.string() + ".away"); }},
      {"damaged",
       [&] {
         fs::rename(key_file, key_file.string() + ".away");
         write_file(key_file, "short");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncConfig config;
    config.supabase_key = "real-key";
    ASSERT_TRUE(save_config(config));
    // The sealed text is taken from the raw file before the key file is broken. It is what the
    // load must return and what the next save must leave in place.
    auto sealed = parse_config_text(read_file(home.settings_file()))->supabase_key;
    c.break_key();
    auto loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->supabase_key, sealed);
    // Changing another field shows that the save really rewrote the file and did not just leave it
    // alone.
    loaded->save_path = "/home/ann/Saves";
    ASSERT_TRUE(save_config(*loaded));
    EXPECT_EQ(parse_config_text(read_file(home.settings_file()))->supabase_key, sealed);
    // In the missing case there may be nothing to remove, and fs::remove then returns false
    // without an error. After the rename the untouched sealed text must open to the real key
    // again, and the next round starts with a working key file.
    fs::remove(key_file);
    fs::rename(key_file.string() + ".away", key_file);
    EXPECT_EQ(load_config()->supabase_key, "real-key");
    EXPECT_EQ(load_config()->save_path, "/home/ann/Saves");
  }
}

// The key here is new, so it has to be sealed and a usable key file is needed. The save fails and
// names the file; in the test above the sealed text came back unchanged and could be saved without
// one.
TEST_F(SettingsStore, ADamagedKeyFileIsNamed) {
  if (test::on_windows())
    GTEST_SKIP() << "Windows keeps the key sealed by DPAPI, not in a key file";
  SyncConfig config;
  config.supabase_key = "real-key";
  ASSERT_TRUE(save_config(config));
  const auto key_file = home.data_home() / "Quindle" / "secret.key";
  write_file(key_file, std::string(33, 'k'));
  config.supabase_key = "new-key";
  EXPECT_EQ(save_config(config).error(), "secret key file " + key_file.string() + " is damaged");
}

// The steps build on each other. XDG_CONFIG_HOME is tried unset, empty and invalid, and each time
// the path falls back to .config under HOME. It stays invalid while HOME is spoiled and then
// unset, so no folder is left to use and load and save pass on the same error.
TEST_F(SettingsStore, LocationFollowsTheEnvironment) {
  if (test::on_windows()) GTEST_SKIP() << "XDG folders are Linux's";
  home.env().unset("XDG_CONFIG_HOME");
  EXPECT_EQ(*config_file_path(),
            home.root() / "home" / ".config" / "Quindle" / "quindle_config.json");
  home.env().set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(*config_file_path(),
            home.root() / "home" / ".config" / "Quindle" / "quindle_config.json");
  // A value that is not UTF-8 counts as not set.
  home.env().set("XDG_CONFIG_HOME", (home.root() / "\xff").string());
  EXPECT_EQ(*config_file_path(),
            home.root() / "home" / ".config" / "Quindle" / "quindle_config.json");
  home.env().set("HOME", (home.root() / "\xff").string());
  EXPECT_EQ(config_file_path().error(), "HOME not set");
  home.env().unset("HOME");
  EXPECT_EQ(config_file_path().error(), "HOME not set");
  EXPECT_EQ(load_config().error(), "HOME not set");
  EXPECT_EQ(save_config(SyncConfig{}).error(), "HOME not set");
}

// XDG_CONFIG_HOME names a regular file, so the Quindle folder cannot be made below it. Loading
// fails as well as saving, because a load creates the folder too.
TEST_F(SettingsStore, FolderThatCannotBeCreatedFailsWithTheSystemText) {
  if (test::on_windows()) GTEST_SKIP() << "expects Linux's error text";
  write_file(home.root() / "blocker", "a file where a folder should be");
  home.env().set("XDG_CONFIG_HOME", (home.root() / "blocker").string());
  EXPECT_EQ(load_config().error(), "Not a directory (os error 20)");
  EXPECT_EQ(save_config(SyncConfig{}).error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace quindle
