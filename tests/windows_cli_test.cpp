// quindle-cli.exe and quindle-wrap.exe as a Windows player runs them: folders under a user name
// with accents, Cyrillic, CJK and emoji, a path pasted in quotes, and a friend's tree with names
// Windows cannot store.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/commands.h"
#include "archive/archive.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "support/cli.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"
#include "support/zip_builder.h"

namespace quindle {
namespace {
namespace fs = std::filesystem;

constexpr std::int64_t base_time = 1'797'419'122;

fs::path u8(std::string_view text) { return platform::path_from_utf8(text); }
std::string text(const fs::path& path) { return platform::path_text(path); }

// A file named exactly as given beside one whose name differs only in case, as a folder of a
// case-sensitive file system holds it. Win32 finds a file whatever the case of its name, so under
// wine the file is moved into place by a Linux program, on the folder wine keeps the drive in;
// elsewhere the test cannot make one.
bool write_case_twin(const fs::path& file, std::string_view content) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_name) return false;
  auto unix_text = [&](const fs::path& path) {
    char* name = unix_name(path.c_str());
    std::string text = name ? name : "";
    ::HeapFree(::GetProcessHeap(), 0, name);
    return text;
  };
  auto staged = file.parent_path() / "twin.tmp";
  test::write_file(staged, content);
  std::wstring command = L"mv \"" + platform::path_from_utf8(unix_text(staged)).wstring() +
                         L"\" \"" +
                         platform::path_from_utf8(unix_text(file.parent_path())).wstring() + L"/" +
                         file.filename().wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(L"Z:\\bin\\mv", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
    return false;
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  // wine does not wait for a Linux program's end, so the listing is watched for the name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto names = test::names_with_prefix(file.parent_path(), "");
    if (std::find(names.begin(), names.end(), text(file.filename())) != names.end()) return true;
    ::Sleep(50);
  }
  return false;
}

void expect_ok(const test::CliOutput& output, const std::string& out) {
  EXPECT_EQ(output.exit_code, 0) << output.err;
  EXPECT_EQ(output.out, out);
}

TEST(WindowsCli, PathsInAnyScriptReachTheirFoldersExactly) {
  test::IsolatedHome home;
  auto user = home.root() / u8("Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");
  auto save = user /
              u8("\xD0\xA1\xD0\xBE\xD1\x85\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F "
                 "\xF0\x9F\x98\x80") /
              "Saves";
  auto mods = user / u8("Mods \xC3\xA9");
  auto cloud = user / u8("OneDrive - Universit\xC3\xA9");
  test::write_file(save / "SaveGame_1" / "Money.json", "{\"LifetimeEarnings\": 10}");
  test::write_file(mods / "Mods" / "Example.dll", "dll");
  test::set_tree_mtime(save, base_time);
  test::set_tree_mtime(mods, base_time);

  // Explorer's "Copy as path" keeps the quotes.
  expect_ok(test::run_cli({"config", "set", "save_path", "\"" + text(save) + "\""}), "");
  expect_ok(test::run_cli({"config", "set", "mods_path", text(mods)}), "");
  expect_ok(test::run_cli({"config", "set", "cloud_path", text(cloud)}), "");
  auto config = app::invoke("get_config", app::Json::object());
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ((*config)["save_path"], text(save));

  auto status = test::run_cli({"status", "--json"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  auto shown = app::Json::parse(status.out);
  EXPECT_EQ(shown["save_local_mtime"], base_time);
  EXPECT_EQ(shown["save_path_used"], text(save));

  expect_ok(test::run_cli({"push"}), "Save uploaded to cloud. Mods uploaded to cloud.\n");
  EXPECT_EQ(test::read_file(cloud / "Save" / "SaveGame_1" / "Money.json"),
            "{\"LifetimeEarnings\": 10}");
  EXPECT_EQ(test::read_file(cloud / "Mods" / "Mods" / "Example.dll"), "dll");
  // Nothing landed beside the folders under a misread name.
  EXPECT_EQ(test::names_with_prefix(user, ""),
            (std::vector<std::string>{text(mods.filename()), text(cloud.filename()),
                                      text(save.parent_path().filename())}));

  test::write_file(cloud / "Save" / "SaveGame_1" / "Money.json", "{\"LifetimeEarnings\": 99}");
  test::set_tree_mtime(cloud / "Save", base_time + 60);
  expect_ok(test::run_cli({"pull", "save"}), "Save fetched from cloud.\n");
  EXPECT_EQ(test::read_file(save / "SaveGame_1" / "Money.json"), "{\"LifetimeEarnings\": 99}");

  auto points = app::invoke("list_restore_points", app::Json::object());
  ASSERT_TRUE(points && points->size() == 1) << (points ? points->dump() : points.error().text);
  EXPECT_EQ((*points)[0]["path"], text(save));
  auto restored = test::invoke_cli("restore_point", app::Json{{"id", (*points)[0]["id"]}}.dump());
  EXPECT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(test::read_file(save / "SaveGame_1" / "Money.json"), "{\"LifetimeEarnings\": 10}");

  // wrap, from a console and from Steam's launch options without one; each fetches before the
  // game and uploads after it (nothing new here: the game changes nothing).
  auto log = home.data_home() / "Quindle" / "wrap.log";
  auto wrapped = test::run_cli({"wrap", "--", "quindle-cli.exe", "--version"});
  EXPECT_EQ(wrapped.exit_code, 0) << wrapped.err;
  auto launched = test::run_program("quindle-wrap.exe", {"--", "quindle-cli.exe", "--version"});
  EXPECT_EQ(launched.exit_code, 0) << launched.err;
  auto logged = test::read_file(log);
  std::size_t uploads = 0;
  for (auto at = logged.find("  upload: "); at != std::string::npos;
       at = logged.find("  upload: ", at + 1))
    ++uploads;
  EXPECT_EQ(uploads, 2u) << logged;
}

// A friend's Mods folder with two files Windows takes for one and a device name.
constexpr auto clash_message =
    "These names cannot be stored on Windows: \"aux.json\" (a name Windows keeps for a device), "
    "\"Mod.dll\" and \"mod.dll\" (one name to Windows). Rename them on the PC they come from; "
    "until then the folder is not replaced.";

TEST(WindowsCli, ACloudFolderWithNamesWindowsCannotStoreIsNotFetched) {
  test::IsolatedHome home;
  auto save = home.root() / "Saves";
  auto mods = home.root() / "Mods";
  auto cloud = home.root() / "Cloud";
  test::write_file(mods / "Example.dll", "mine");
  test::set_tree_mtime(mods, base_time);
  test::write_file(cloud / "Mods" / "Mod.dll", "upper");
  if (!write_case_twin(cloud / "Mods" / "mod.dll", "lower")) GTEST_SKIP() << "not under wine";
  ASSERT_TRUE(platform::write_file(cloud / "Mods" / "aux.json", "device"));
  test::set_tree_mtime(cloud / "Mods", base_time + 60);
  app::Json config = {{"save_path", text(save)},   {"mods_path", text(mods)},
                      {"cloud_path", text(cloud)}, {"supabase_url", nullptr},
                      {"supabase_key", nullptr},   {"bucket_name", nullptr}};
  ASSERT_TRUE(app::invoke("set_config", {{"config", config}}));

  auto pulled = test::run_cli({"pull", "mods"});
  EXPECT_EQ(pulled.exit_code, 1);
  EXPECT_EQ(pulled.err, std::string(clash_message) + "\n");
  EXPECT_EQ(test::contents(mods), (test::Snapshot{{"Example.dll", "mine"}}));
  EXPECT_EQ(app::invoke("list_restore_points", app::Json::object()), app::Json::array());

  // An upload would replace the friend's files for everyone with a copy that cannot hold them
  // (and keep none of them as a restore point), so it is refused the same way, forced or not.
  for (auto force : {false, true}) {
    auto pushed = test::run_cli(force ? std::vector<std::string>{"push", "mods", "--force"}
                                      : std::vector<std::string>{"push", "mods"});
    EXPECT_EQ(pushed.exit_code, 1);
    EXPECT_EQ(pushed.err, std::string(clash_message) + "\n");
  }
  EXPECT_EQ(test::read_file(cloud / "Mods" / "Mod.dll"), "upper");
  EXPECT_EQ(app::invoke("list_restore_points", app::Json::object()), app::Json::array());
}

TEST(WindowsCli, AnArchiveWithNamesWindowsCannotStoreIsNotFetched) {
  test::IsolatedHome home;
  test::StorageServer server;
  auto save = home.root() / "Saves";
  auto mods = home.root() / "Mods";
  test::write_file(mods / "Example.dll", "mine");
  test::set_tree_mtime(mods, base_time);
  server.put("Mods.zip",
             test::build_zip({test::stored_entry("Mod.dll", "upper"),
                              test::stored_entry("mod.dll", "lower"),
                              test::stored_entry("aux.json", "device")}),
             "2030-01-01T00:00:00Z");
  app::Json config = {{"save_path", text(save)},    {"mods_path", text(mods)},
                      {"cloud_path", nullptr},      {"supabase_url", server.url()},
                      {"supabase_key", "test-key"}, {"bucket_name", server.bucket()}};
  ASSERT_TRUE(app::invoke("set_config", {{"config", config}}));
  auto pulled = app::invoke("do_sync_pull", {{"target", "mods"}});
  EXPECT_EQ(pulled, Result<app::Json>(fail(clash_message)));
  EXPECT_EQ(test::contents(mods), (test::Snapshot{{"Example.dll", "mine"}}));
  EXPECT_EQ(app::invoke("list_restore_points", app::Json::object()), app::Json::array());
}

}  // namespace
}  // namespace quindle
