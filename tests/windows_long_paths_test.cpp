// Save trees whose paths run past Windows' 260 characters, end to end through quindle-cli.exe in
// both storage modes. The test writes and reads the trees itself through "\\?\" paths, so what it
// compares does not depend on the walks it checks.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "game/save_fix_up.h"
#include "platform/path_text.h"
#include "support/storage_server.h"
#include "support/two_pcs.h"

namespace quindle {
namespace {
namespace fs = std::filesystem;

using test::cli;
using test::invoke;
using test::Mode;
using test::Pc;

// Relative path ('/' between names) to content; a folder's content is "<folder>".
using Tree = std::map<std::string, std::string>;
// Marks folders in a Tree by content, so no test file may hold exactly this text.
constexpr auto folder_mark = "<folder>";

// The prefix turns off Win32's path clean-up along with the length limit, so slashes and dots must
// be settled first: C:/a/./b becomes \\?\C:\a\b. The path must be absolute and start with a drive,
// since a network share needs another prefix. make_preferred changes its object, hence the copy.
std::wstring long_form(const fs::path& path) {
  return L"\\\\?\\" + fs::path(path).make_preferred().lexically_normal().native();
}

fs::path below(const fs::path& root, const std::string& relative) {
  return root / fs::path(platform::path_from_utf8(relative)).make_preferred();
}

// Nine levels of long folder names under the slot, with files at the top, half way down, where
// the path passes 260 characters, and at the bottom; the bytes of every value, line ends and NULs
// among their content.
Tree deep_tree(const std::string& player, int earnings) {
  // The player's name goes into the folder names, the file names and the contents, so the trees of
  // two players share few entries and a leftover from one shows up in the other.
  Tree tree;
  tree["SaveGame_1"] = folder_mark;
  tree["SaveGame_1/Money.json"] = "{\"LifetimeEarnings\": " + std::to_string(earnings) + "}";
  // As every fetch leaves it.
  tree["SaveGame_1/Variables"] = folder_mark;
  // Listed from the start so that a fetched tree can be compared whole with the one that was
  // uploaded; a record added by the fetch would otherwise count as a difference.
  tree["SaveGame_1/Variables/HasExitedRV.json"] = game::exited_rv_record;
  std::string folder = "SaveGame_1";
  for (int level = 0; level < 9; ++level) {
    // For "Ann" each level adds 40 characters, so nine levels after "SaveGame_1" make 10 + 9 * 40
    // = 370 before the root is counted. Each single name stays far below the 255 characters NTFS
    // allows.
    folder += "/Deep folder level 0" + std::to_string(level) + " of " + player + "'s long save";
    tree[folder] = folder_mark;
    // Levels 0, 4 and 8 get a file. The "\r\n" would change if a copy went through text mode.
    if (level % 4 == 0) tree[folder + "/Notes " + std::to_string(level) + ".txt"] = player + "\r\n";
  }
  // Four rounds of 256 values give 1024 bytes, with NULs in the middle, so code that treats
  // content as a C string cuts it short.
  std::string bytes;
  for (int round = 0; round < 4; ++round)
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  tree[folder + "/Long file name of " + player + " at the very bottom of the tree.bin"] =
      player + bytes;
  return tree;
}

// Picks the longest relative path among the files, which in a deep_tree is the .bin at the bottom.
std::string deepest_file(const Tree& tree) {
  std::string deepest;
  for (const auto& [name, content] : tree)
    if (content != folder_mark && name.size() > deepest.size()) deepest = name;
  return deepest;
}

// Changes the last write time of a file or folder. FILE_FLAG_BACKUP_SEMANTICS is what lets
// CreateFileW open a folder, and FILE_WRITE_ATTRIBUTES is all the access SetFileTime needs.
void set_time(const std::wstring& path, std::int64_t seconds) {
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << platform::path_text(path);
  // FILETIME counts steps of 100 ns from 1601: one second is 10000000 steps, and the constant
  // added is the distance from 1601 to 1970. The next line splits the sum into its low and high 32
  // bits.
  std::uint64_t ticks = static_cast<std::uint64_t>(seconds) * 10000000 + 116444736000000000ULL;
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
  ::CloseHandle(handle);
}

// Writes the tree into root, every entry (root too) dated at seconds.
void write_tree(const fs::path& root, const Tree& tree, std::int64_t seconds) {
  // CreateDirectoryW makes one level at a time, so the path is built up part by part. The drive
  // and its root are skipped because they have no relative part. Results are ignored since upper
  // folders usually exist already; a root that could not be made fails at the first entry below.
  fs::path made;
  auto preferred = fs::path(root).make_preferred();
  for (const auto& part : preferred) {
    made /= part;
    if (made.has_relative_path()) ::CreateDirectoryW(long_form(made).c_str(), nullptr);
  }
  // The map's order puts every folder before what it holds.
  for (const auto& [name, content] : tree) {
    auto path = long_form(below(root, name));
    if (content == folder_mark) {
      // Fails if the folder exists, as CREATE_NEW does for files, so root must not hold any of the
      // tree's names yet.
      ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << name;
      continue;
    }
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    EXPECT_TRUE(
        ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    EXPECT_EQ(written, content.size());
    ::CloseHandle(file);
  }
  // Files first, then folders from the deepest up, so no later write moves a folder's time.
  for (bool folders : {false, true})
    for (auto entry = tree.rbegin(); entry != tree.rend(); ++entry)
      if ((entry->second == folder_mark) == folders)
        set_time(long_form(below(root, entry->first)), seconds);
  // The root is not an entry of the tree, so the loops above have not dated it.
  set_time(long_form(root), seconds);
}

// What root holds, read through "\\?\" paths.
Tree read_tree(const fs::path& root) {
  Tree tree;
  // A list of folders still to read, each with its prefix for relative names. The order of reading
  // does not matter because the map sorts the result.
  std::vector<std::pair<std::wstring, std::string>> to_read{{long_form(root), ""}};
  while (!to_read.empty()) {
    auto [folder, prefix] = std::move(to_read.back());
    to_read.pop_back();
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      // Adds an entry no written tree has, so a folder that cannot be listed fails the comparison
      // and shows its error code.
      tree[prefix + "<unreadable>"] = std::to_string(::GetLastError());
      continue;
    }
    do {
      std::wstring name = found.cFileName;
      // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves on to
      // the next entry.
      if (name == L"." || name == L"..") continue;
      auto path = folder + L"\\" + name;
      auto relative = prefix + platform::path_text(name);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        tree[relative] = folder_mark;
        to_read.emplace_back(path, relative + "/");
        continue;
      }
      HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      std::string content;
      char buffer[4096];
      DWORD got = 0;
      // At the end of a file ReadFile succeeds with 0 bytes, so got is tested as well as the
      // result.
      while (file != INVALID_HANDLE_VALUE &&
             ::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
      if (file == INVALID_HANDLE_VALUE) content = "<unreadable>";
      ::CloseHandle(file);
      tree[relative] = content;
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
  }
  return tree;
}

// Counts from 1970, as set_time expects.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs each test once per storage mode. Both PCs are set up with the same storage, either the
// drive folder or the server's bucket, so what ann pushes is what bob pulls.
class WindowsLongPaths : public testing::TestWithParam<Mode> {
 public:
  test::StorageServer server;
  test::TempDir drive;
  Pc ann, bob;

  void SetUp() override {
    for (const Pc* pc : {&ann, &bob}) {
      nlohmann::json config = {{"save_path", platform::path_text(pc->save)},
                               {"mods_path", platform::path_text(pc->mods)}};
      if (supabase()) {
        config["supabase_url"] = server.url();
        config["supabase_key"] = server.key();
        config["bucket_name"] = server.bucket();
      } else {
        config["cloud_path"] = platform::path_text(drive.path());
      }
      auto saved = invoke(*pc, "set_config", nlohmann::json{{"config", config}}.dump());
      ASSERT_EQ(saved.exit_code, 0) << saved.err;
    }
  }

  bool supabase() const { return GetParam() == Mode::supabase; }
  std::string storage() const { return supabase() ? "Supabase" : "cloud"; }

  nlohmann::json status(const Pc& pc) const {
    auto shown = cli(pc, {"status", "--json"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    return nlohmann::json::parse(shown.out, nullptr, false);
  }
};

TEST_P(WindowsLongPaths, ATreePastTheLimitIsWalkedUploadedFetchedAndRestoredByteForByte) {
  auto anns = deep_tree("Ann", 5000);
  auto bobs = deep_tree("Bob", 100);
  auto now = now_seconds();
  write_tree(ann.save, anns, now - 600);
  write_tree(bob.save, bobs, now - 3600);
  auto deepest = deepest_file(anns);
  // Guards the test's own premise: should the names in deep_tree get shorter, this stops before
  // the rest passes without testing long paths.
  ASSERT_GT(long_form(below(ann.save, deepest)).size(), 360u);
  // Only the file at the bottom is newer: a walk that stops short of it reports another time.
  set_time(long_form(below(ann.save, deepest)), now - 570);
  // Shows that writing and reading agree before any program has touched the tree, so later
  // differences come from quindle-cli.exe.
  ASSERT_EQ(read_tree(ann.save), anns);
  EXPECT_EQ(status(ann)["save_local_mtime"], now - 570);

  auto pushed = cli(ann, {"push", "save"});
  ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
  EXPECT_EQ(pushed.out, "Save uploaded to " + storage() + ".\n");
  if (!supabase()) {
    EXPECT_EQ(read_tree(drive / "Save"), anns);
  }

  auto pulled = cli(bob, {"pull", "save"});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
  EXPECT_EQ(pulled.out, "Save fetched from " + storage() + ".\n");
  // Whole maps are compared, so this also proves that bob's own folders and files are gone, not
  // merely that ann's were added.
  EXPECT_EQ(read_tree(bob.save), anns);
  EXPECT_EQ(read_tree(ann.save), anns);

  auto points = invoke(bob, "list_restore_points");
  ASSERT_EQ(points.exit_code, 0) << points.err;
  auto listed = nlohmann::json::parse(points.out, nullptr, false);
  // Parsing was told not to throw, so bad output ends here as a non-array. The one point expected
  // is bob's save from before the pull.
  ASSERT_TRUE(listed.is_array() && listed.size() == 1) << points.out;
  auto restored = invoke(bob, "restore_point", nlohmann::json{{"id", listed[0]["id"]}}.dump());
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  // The replaced tree must come back whole, long names and all bytes included.
  EXPECT_EQ(read_tree(bob.save), bobs);
}

INSTANTIATE_TEST_SUITE_P(BothModes, WindowsLongPaths,
                         testing::Values(Mode::cloud_folder, Mode::supabase), test::mode_name);

}  // namespace
}  // namespace quindle
