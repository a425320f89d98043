// Windows' own path rules: long paths, names Win32 would misread, case and short names, files in
// use, read-only attributes on hard links, and the one window instance.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/commands.h"
#include "folders/name_rules.h"
#include "folders/paths.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "platform/desktop.h"
#include "platform/disk.h"
#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace quindle {
namespace {
namespace fs = std::filesystem;

DWORD attributes_of(const fs::path& path) {
  return ::GetFileAttributesW((L"\\\\?\\" + path.wstring()).c_str());
}

TEST(WindowsPaths, LongPathsAndNamesWin32MisreadsAreReachedAndRemoved) {
  test::TempDir dir;
  auto top = dir / "long";
  auto deep = top;
  // Each level adds a separator and 50 equal letters, so the six add 6 * 51 = 306 characters. That
  // passes MAX_PATH (260) however short the temporary folder's own path is.
  for (int level = 0; level < 6; ++level) deep /= std::string(50, static_cast<char>('a' + level));
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_TRUE(platform::make_folders(deep));
  // Win32 reads aux.json as the AUX device and drops a trailing dot; both names exist as written.
  for (const char* name : {"aux.json", "notes.", "COM1.log"})
    ASSERT_TRUE(platform::write_file(deep / name, name)) << name;
  auto copied = platform::copy_file(deep / "aux.json", deep / "copy.json");
  ASSERT_TRUE(copied) << copied.error();
  // Each file holds its own name as content, so this shows that the copy read the file aux.json
  // and not a device.
  EXPECT_EQ(platform::read_file(deep / "copy.json", 100), Result<std::string>("aux.json"));
  auto listed = platform::list_folder(deep);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 4u);

  EXPECT_TRUE(platform::remove_tree(top));
  EXPECT_FALSE(platform::file_status(top));
}

TEST(WindowsPaths, AnUnchangedFileKeepsItsAttributesThroughASecondCopy) {
  test::TempDir dir;
  auto source = dir / "Mods";
  test::write_file(source / "Plugin.dll", "plugin");
  auto file = source / "Plugin.dll";
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  auto cloud = dir / "Cloud" / "Mods";
  // The second copy links the unchanged file from the first, whose old tree then goes: lifting
  // the read-only attribute to remove that name must not lift it from the linked one.
  for (int round = 0; round < 2; ++round) {
    // The first round makes the cloud folder, the second replaces it. Hard links are names of one
    // file with one set of attributes, so clearing read-only through the old name would show on
    // the new one.
    auto replaced = folders::replace_with_copy(source, cloud);
    ASSERT_TRUE(replaced) << replaced.error();
    folders::empty_trash();
  }
  auto kept = attributes_of(cloud / "Plugin.dll");
  EXPECT_EQ(kept & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
  // Reading the content also proves the file is there; the mask check above would accept the
  // all-ones value of a failed lookup.
  EXPECT_EQ(test::read_file(cloud / "Plugin.dll"), "plugin");
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsPaths, OneFolderIsOneWhateverItsSpelling) {
  test::TempDir dir;
  auto saves = dir / "Saves of a Player";
  ASSERT_TRUE(platform::make_folders(saves / "Slot"));
  wchar_t short_name[MAX_PATH];
  ASSERT_NE(::GetShortPathNameW(saves.c_str(), short_name, MAX_PATH), 0u);
  std::wstring lower = saves.wstring();
  for (auto& c : lower) c = static_cast<wchar_t>(::towlower(c));
  std::wstring slashes = saves.wstring();
  for (auto& c : slashes)
    if (c == L'\\') c = L'/';
  const fs::path inside[] = {
      fs::path(lower) / L"cloud",
      fs::path(slashes + L"/Slot/"),
      fs::path(short_name) / L"Slot",
      fs::path(L"\\\\?\\" + saves.wstring()) / L"Slot",
      saves / L".." / saves.filename() / L"SLOT" / L"Cloud",
  };
  for (const auto& path : inside) EXPECT_TRUE(folders::same_or_inside(path, saves)) << path;
  // A sibling whose text begins with the save folder's whole path: a plain prefix comparison would
  // take it for inside.
  EXPECT_FALSE(folders::same_or_inside(dir / "Saves of a Player 2", saves));

  // A cloud folder inside the save folder, spelled in lower case, is refused before anything.
  test::IsolatedHome home;
  app::Json config = {{"save_path", platform::path_text(saves)},
                      {"mods_path", platform::path_text(dir / "Mods")},
                      {"cloud_path", platform::path_text(fs::path(lower) / L"cloud")},
                      {"supabase_url", nullptr},
                      {"supabase_key", nullptr},
                      {"bucket_name", nullptr}};
  // set_config accepts the overlapping folders; the refusal comes from do_sync_push.
  ASSERT_TRUE(app::invoke("set_config", {{"config", config}}));
  auto pushed = app::invoke("do_sync_push", app::Json::object());
  ASSERT_FALSE(pushed);
  EXPECT_TRUE(pushed.error().text.starts_with("Folders overlap: the save folder"))
      << pushed.error().text;
  EXPECT_FALSE(platform::file_status(fs::path(lower) / L"cloud"));
}

TEST(WindowsPaths, NamesAreComparedAsTheFileSystemDoes) {
  EXPECT_EQ(platform::name_case_key("Mod.dll"), platform::name_case_key("mod.DLL"));
  EXPECT_EQ(platform::name_case_key("\xC3\x89t\xC3\xA9"),
            platform::name_case_key("\xC3\xA9T\xC3\x89"));
  EXPECT_EQ(platform::name_case_key("\xD0\x94\xD0\xB0"),
            platform::name_case_key("\xD0\xB4\xD0\x90"));
  // Case is folded one character to one character, so ß does not become SS and both names can
  // exist side by side. The literal is split because the e would otherwise be read as another
  // digit of the \x9F escape.
  EXPECT_NE(platform::name_case_key("stra\xC3\x9F"
                                    "e"),
            platform::name_case_key("STRASSE"));

  // The first two names differ only in the case of one accented letter. Both kinds of problem come
  // back in one error, and ok/fine.txt is not mentioned.
  auto checked = folders::check_names_storable(
      {"Mods/\xC3\x89t\xC3\xA9.dll", "Mods/\xC3\xA9t\xC3\xA9.dll", "aux.json", "ok/fine.txt"});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "These names cannot be stored on Windows: \"Mods/\xC3\x89t\xC3\xA9.dll\" and "
            "\"Mods/\xC3\xA9t\xC3\xA9.dll\" (one name to Windows), \"aux.json\" (a name Windows "
            "keeps for a device). Rename them on the PC they come from; until then the folder is "
            "not replaced.");
}

TEST(WindowsPaths, AFileInUseIsNamed) {
  test::TempDir dir;
  auto file = dir / "Money.json";
  test::write_file(file, "{}");
  // Share mode 0 lets nobody else open the file while this handle is open, so both calls below
  // meet error 32, the sharing violation.
  HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Both attempts run while the handle is held but are judged after it is closed: a failing ASSERT
  // leaves the test at once, and an open handle would keep the temporary folder from being
  // deleted.
  auto copied = platform::copy_file(file, dir / "copy.json");
  auto read = platform::read_file(file, 100);
  ::CloseHandle(held);
  ASSERT_FALSE(copied);
  // The error names the source, which is in use, and not the destination.
  EXPECT_EQ(copied.error(), platform::path_text(file) + ": " + platform::os_error_text(32));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), platform::path_text(file) + ": " + platform::os_error_text(32));
}

TEST(WindowsWindow, OneInstanceHoldsTheName) {
  auto first = platform::claim_instance("app.quindle.test-window");
  ASSERT_TRUE(first && *first);
  auto second = platform::claim_instance("app.quindle.test-window");
  ASSERT_TRUE(second);
  // A name already held is no error: the call succeeds and the claim inside is empty.
  EXPECT_FALSE(*second);
  // No window was recorded, so there is nothing to bring forward.
  EXPECT_FALSE(platform::bring_instance_forward("app.quindle.test-window", 0));
  (*first)->release();
  // The object first is still in scope, so it is release() that frees the name and not its
  // destructor.
  auto again = platform::claim_instance("app.quindle.test-window");
  EXPECT_TRUE(again && *again);
}

TEST(WindowsWindow, ABrowserFromAppPathsStandsInForEdge) {
  // An installed browser would already satisfy the lookup, so the key written below would prove
  // nothing.
  if (platform::app_window_browser()) GTEST_SKIP() << "a browser is installed here";
  test::TempDir dir;
  auto chrome = dir / "Google Chrome" / "chrome.exe";
  test::write_file(chrome, "");
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
  // Registered in quotes, as some installers do.
  std::wstring value = L"\"" + chrome.wstring() + L"\"";
  // The size is in bytes and counts the terminating NUL.
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // Looked up before the key is deleted and checked after, so that a failed check does not leave
  // the entry in the user's registry.
  auto found = platform::app_window_browser();
  ::RegDeleteKeyW(HKEY_CURRENT_USER, key);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, chrome);
  // With the key gone the same call fails, so the earlier answer was not kept.
  EXPECT_TRUE(platform::app_window_browser().error().text.starts_with(
      "Quindle's window needs Microsoft Edge, Google Chrome, Brave or Chromium"));
}

}  // namespace
}  // namespace quindle
