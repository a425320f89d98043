/*
 * Exercises dating and fingerprinting folder trees, finding the smallest folder that holds all
 * changes, and replacing a folder through a staging copy and a swap. Most tests build small trees
 * in a TempDir, fix their times relative to base, run one operation and compare snapshots, file
 * identities or error texts. The listings taken before a partial copy are used again after it to
 * work out the new state, so they must come first. Replaced trees go to a trash that empty_trash
 * clears. The rest covers the job runner, the save fix-up and path containment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "folders/folder_jobs.h"
#include "folders/paths.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "game/save_fix_up.h"
#include "platform/disk.h"
#include "support/os.h"
#include "support/results.h"
#include "support/swap_steering.h"
#include "support/temp_tree.h"

namespace quindle::folders {
namespace {

namespace fs = std::filesystem;
using test::names_with_prefix;
using test::read_file;
using test::set_mtime;
using test::set_tree_mtime;
using test::snapshot;
using test::TempDir;
using test::write_file;

// Whole seconds since 1970 from which the fixtures are dated. set_mtime takes nanoseconds as a
// separate argument, so base + 10 with 900 becomes FileTime{base + 10, 900}.
constexpr std::int64_t base = 1'700'000'000;

TEST(LatestMtime, DatesTreesAtFullResolution) {
  if (test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  struct Case {
    const char* name;
    // The order matters because creating, removing or renaming an entry updates its parent
    // folder's time; a folder dated too early would end up with the time of the test run.
    std::function<void(const fs::path& root)> build;  // times set children first
    FileTime expected;
  };
  const Case cases[] = {
      {"a regular file is its own time",
       [](const fs::path& root) {
         // The loop below has already made root as a folder, which must go before a file can take
         // its name.
         fs::remove(root);
         write_file(root, "x");
         set_mtime(root, base, 123);
       },
       {base, 123}},
      {"an empty folder is its own time",
       [](const fs::path& root) { set_mtime(root, base + 5, 7); },
       {base + 5, 7}},
      {"the latest file deep down wins by nanoseconds",
       [](const fs::path& root) {
         write_file(root / "a/b/c.txt", "c");
         write_file(root / "a/d.txt", "d");
         // Both files share the same second and differ by one nanosecond, 900 against 899, so
         // comparing whole seconds would not tell them apart.
         set_mtime(root / "a/b/c.txt", base + 10, 900);
         set_mtime(root / "a/d.txt", base + 10, 899);
         set_mtime(root / "a/b", base);
         set_mtime(root / "a", base);
         set_mtime(root, base);
       },
       {base + 10, 900}},
      {"a subfolder newer than every file dates the tree",
       [](const fs::path& root) {
         write_file(root / "sub/f.txt", "f");
         set_mtime(root / "sub/f.txt", base);
         set_mtime(root / "sub", base + 20, 1);
         set_mtime(root, base);
       },
       {base + 20, 1}},
      {"an entry that cannot be dated is left out",
       [](const fs::path& root) {
         write_file(root / "f.txt", "f");
         fs::create_symlink("missing-target", root / "dangling");
         // The result must be f.txt's base + 1, not this later base + 99: a link whose target is
         // missing adds no time and does not fail the walk.
         set_mtime(root / "dangling", base + 99);
         set_mtime(root / "f.txt", base + 1);
         set_mtime(root, base);
       },
       {base + 1, 0}},
      {"a link contributes its target's times",
       [](const fs::path& root) {
         write_file(root / "../outside/new.txt", "n");
         set_mtime(root / "../outside/new.txt", base + 30);
         set_mtime(root / "../outside", base);
         // A relative link target is resolved from the folder holding the link, so this leads to
         // the folder beside root. The new file there must date the tree although it lies outside
         // it.
         fs::create_symlink("../outside", root / "linked");
         set_mtime(root / "linked", base);
         set_mtime(root, base);
       },
       {base + 30, 0}},
      {"a link back into the tree does not loop",
       [](const fs::path& root) {
         write_file(root / "a/f.txt", "f");
         // Seen from a, ".." is root and "../a" is a itself. A walk that followed links without
         // remembering where it had been would go round a/up/a/up without end.
         fs::create_symlink("..", root / "a/up");
         fs::create_symlink("../a", root / "a/self");
         set_mtime(root / "a/f.txt", base + 3);
         set_mtime(root / "a", base);
         set_mtime(root, base);
       },
       {base + 3, 0}},
      {"two folders linking into each other",
       [](const fs::path& root) {
         write_file(root / "a/f.txt", "f");
         write_file(root / "b/g.txt", "g");
         fs::create_symlink("../b", root / "a/to-b");
         fs::create_symlink("../a", root / "b/to-a");
         set_mtime(root / "a/f.txt", base + 5);
         set_mtime(root / "b/g.txt", base + 6);
         // The empty name stands for root itself. This comes last because adding the links changed
         // the times of a and b.
         for (const auto* folder : {"a", "b", ""}) set_mtime(root / folder, base);
       },
       {base + 6, 0}},
      {"a time before 1970 stays negative",
       [](const fs::path& root) { set_mtime(root, -100, 5); },
       {-100, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto root = dir.path() / "root";
    fs::create_directories(root);
    c.build(root);
    auto dated = latest_mtime(root);
    ASSERT_TRUE(dated) << dated.error();
    EXPECT_EQ(*dated, c.expected);
    // Both functions must give the same result for each shape above, including loops, dangling
    // links and a root that is a plain file.
    EXPECT_EQ(tree_state_side_by_side(root), tree_state(root));
  }
}

TEST(LatestMtime, FollowsARootLinkAndFailsForAMissingRoot) {
  if (test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  TempDir dir;
  write_file(dir.path() / "real/f.txt", "f");
  set_mtime(dir.path() / "real/f.txt", base + 4);
  set_mtime(dir.path() / "real", base);
  fs::create_symlink("real", dir.path() / "link");
  auto dated = latest_mtime(dir.path() / "link");
  ASSERT_TRUE(dated) << dated.error();
  // The link itself was made during the test and is far newer than base + 4, so this also shows
  // that a root link is dated by what it leads to.
  EXPECT_EQ(*dated, (FileTime{base + 4, 0}));

  // A missing root is an error, unlike a dangling entry inside a tree, which is just left out.
  auto missing = latest_mtime(dir.path() / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

void fill_source(const fs::path& source) {
  write_file(source / "top.txt", "top");
  // The explicit length of 3 keeps the zero byte; built from the literal alone, the string would
  // end after "a".
  write_file(source / "sub/inner.bin", std::string("a\0b", 3));
  set_mtime(source / "top.txt", base, 111'222'333);
  set_mtime(source / "sub/inner.bin", base - 50, 9);
  // Folder times are left as the run made them, so a tree from here is not repeatable the way
  // make_tree's is. Writing permissions does not disturb the modification times set above.
  fs::permissions(source / "top.txt", fs::perms(0640));
}

// A slot with a nested file and a mod file, every entry dated at base.
void make_tree(const fs::path& root) {
  write_file(root / "SaveGame_1/Money.json", "100");
  write_file(root / "SaveGame_1/Players/0/Inventory.json", "[]");
  write_file(root / "Mods.dll", "dll");
  // Fixed times make two separately built trees equal in state, which the comparisons below rely
  // on.
  test::set_tree_mtime(root, base);
}

// Each case makes one change and then puts back the folder times it disturbed. Otherwise a
// folder's new time alone would alter the state, and the test would not show that the name, size
// or place counts.
TEST(TreeState, AnyChangeToATreeChangesItsState) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> change;  // folder times put back where touched
  };
  const Case cases[] = {
      // 100 ns is the finest step Windows keeps; Linux keeps it too.
      {"a file touched by 100 nanoseconds",
       [](const fs::path& root) { set_mtime(root / "Mods.dll", base, 100); }},
      {"a file rewritten to another size, time kept",
       [](const fs::path& root) {
         // Three bytes become four, and the time is put back, so only the size can give the change
         // away.
         write_file(root / "Mods.dll", "dll2");
         set_mtime(root / "Mods.dll", base);
       }},
      {"a file renamed",
       [](const fs::path& root) {
         fs::rename(root / "SaveGame_1/Money.json", root / "SaveGame_1/Money.jsom");
         set_mtime(root / "SaveGame_1", base);
       }},
      {"a file moved one folder down",
       [](const fs::path& root) {
         // A move updates the folder left and the folder entered, so both are dated again.
         fs::rename(root / "SaveGame_1/Money.json", root / "SaveGame_1/Players/Money.json");
         set_mtime(root / "SaveGame_1", base);
         set_mtime(root / "SaveGame_1/Players", base);
       }},
      {"an empty folder added",
       [](const fs::path& root) {
         fs::create_directory(root / "SaveGame_1/Empty");
         set_mtime(root / "SaveGame_1/Empty", base);
         set_mtime(root / "SaveGame_1", base);
       }},
      {"a file removed",
       [](const fs::path& root) {
         fs::remove(root / "SaveGame_1/Players/0/Inventory.json");
         set_mtime(root / "SaveGame_1/Players/0", base);
       }},
      {"a folder's own time changed", [](const fs::path& root) { set_mtime(root, base - 1); }},
  };
  TempDir dir;
  make_tree(dir / "tree");
  auto original = tree_state(dir / "tree");
  ASSERT_TRUE(original) << original.error();
  EXPECT_EQ(original->latest, (FileTime{base, 0}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the folder name, so it must be unique and valid as a file name on
    // each platform.
    auto root = dir / c.name;
    make_tree(root);
    EXPECT_EQ(tree_state(root), original) << "the same tree elsewhere has the same state";
    c.change(root);
    auto changed = tree_state(root);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(tree_state_side_by_side(root), changed);
    // The latest time alone is not enough: after the rename, or with the root dated base - 1, it
    // is still base. The fingerprint has to differ even then.
    EXPECT_NE(changed->fingerprint, original->fingerprint);
    auto latest = latest_mtime(root);
    ASSERT_TRUE(latest);
    EXPECT_EQ(changed->latest, *latest);
  }
}

// Each change made to a copy of make_tree's tree, the folder holding every difference, and what a
// replacement of that folder alone leaves: the destination just like the source, and the state
// the listing from before works out for it the state a walk finds.
TEST(PartHoldingChanges, IsTheDeepestFolderHoldingEveryDifferenceAndReplacingItMakesTheCopy) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> change;
    std::optional<fs::path> part;
  };
  // Dates the file at base + 7 as well, so a rewritten file differs in time whatever its size.
  auto rewrite = [](const fs::path& file, const std::string& text) {
    write_file(file, text);
    set_mtime(file, base + 7);
  };
  // No part is named in two situations: when no file or folder was added, removed or altered, as
  // with mere folder times, and when the difference lies directly in the root, so that only the
  // whole tree would hold it. Otherwise the answer is the deepest common folder: changes in
  // SaveGame_1/Players/0 and in SaveGame_1 itself give SaveGame_1.
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, std::nullopt},
      {"only folders' own times",
       [](const fs::path& root) { set_mtime(root / "SaveGame_1/Players", base + 9); },
       std::nullopt},
      {"one deep file",
       [&](const fs::path& root) { rewrite(root / "SaveGame_1/Players/0/Inventory.json", "[1]"); },
       fs::path("SaveGame_1/Players/0")},
      {"one deep file touched only",
       [](const fs::path& root) {
         set_mtime(root / "SaveGame_1/Players/0/Inventory.json", base, 100);
       },
       fs::path("SaveGame_1/Players/0")},
      {"files in two folders",
       [&](const fs::path& root) {
         rewrite(root / "SaveGame_1/Players/0/Inventory.json", "[1]");
         rewrite(root / "SaveGame_1/Money.json", "200");
       },
       fs::path("SaveGame_1")},
      {"an empty folder added",
       [](const fs::path& root) { fs::create_directory(root / "SaveGame_1/Players/1"); },
       fs::path("SaveGame_1/Players")},
      {"a file removed",
       [](const fs::path& root) { fs::remove(root / "SaveGame_1/Players/0/Inventory.json"); },
       fs::path("SaveGame_1/Players/0")},
      {"a file that became a folder",
       [](const fs::path& root) {
         // The destination has a file of this name and no folder to replace, so the part is the
         // folder above it, SaveGame_1.
         fs::remove(root / "SaveGame_1/Money.json");
         write_file(root / "SaveGame_1/Money.json/inner", "x");
       },
       fs::path("SaveGame_1")},
      {"a file in the root", [&](const fs::path& root) { rewrite(root / "Mods.dll", "dll2"); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto source = dir / "source", destination = dir / "destination";
    make_tree(source);
    make_tree(destination);
    c.change(source);
    // Both trees are listed before anything is replaced; the destination's listing is needed again
    // at the end of the loop.
    auto [from, to] = listed_trees(source, destination);
    ASSERT_TRUE(from && to);
    EXPECT_EQ(from->state, tree_state(source));
    auto part = part_holding_changes(*from, *to);
    EXPECT_EQ(part, c.part);
    if (!part) continue;
    CopyOptions options;
    options.part = *part;
    // Mods.dll lies in the root, outside each part named above. An unchanged identity afterwards
    // proves that it was left in place and not copied again.
    auto outside = test::file_identity(destination / "Mods.dll");
    // The empty third argument means no finishing step, which a part requires: a later test shows
    // that the two together are refused.
    auto replaced = replace_with_copy(source, destination, {}, no_progress(), options);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(snapshot(destination), snapshot(source));
    EXPECT_EQ(test::file_identity(destination / "Mods.dll"), outside);
    // Works out the new state from the old listing and the replaced part, and must match a fresh
    // walk of the whole destination.
    EXPECT_EQ(state_with_part(*to, destination, *part), tree_state(destination));
  }
}

TEST(PartHoldingChanges, NoPartInATreeWithALink) {
  if (test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  TempDir dir;
  make_tree(dir / "source");
  make_tree(dir / "destination");
  write_file(dir / "source/SaveGame_1/Players/0/Inventory.json", "[1]");
  // The only difference is in SaveGame_1/Players/0, which would be the part in a plain tree. A
  // link elsewhere, even one present on both sides, is enough to rule a part out.
  fs::create_symlink("../Mods.dll", dir / "destination/SaveGame_1/Linked.dll");
  fs::create_symlink("../Mods.dll", dir / "source/SaveGame_1/Linked.dll");
  auto [from, to] = listed_trees(dir / "source", dir / "destination");
  ASSERT_TRUE(from && to);
  EXPECT_FALSE(from->plain);
  EXPECT_EQ(part_holding_changes(*from, *to), std::nullopt);
}

TEST(TreeState, FailsWhereLatestMtimeFails) {
  TempDir dir;
  // A missing root gives an error, while a root that is a single file is dated and accepted.
  EXPECT_FALSE(tree_state(dir / "missing"));
  write_file(dir / "file", "x");
  // Whole 100 ns steps, which is as fine as Windows keeps file times.
  set_mtime(dir / "file", base, 500);
  auto file = tree_state(dir / "file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->latest, (FileTime{base, 500}));
}

TEST(ReplaceWithCopy, DestinationBecomesTheSourceTreeAndNothingElse) {
  TempDir dir;
  fill_source(dir.path() / "source");
  // One file the source lacks and one it has with other content: the first must vanish and the
  // second be replaced, so the copy does not merge into the old folder.
  write_file(dir.path() / "destination/stale.txt", "gone afterwards");
  write_file(dir.path() / "destination/sub/inner.bin", "old");
  auto replaced = replace_with_copy(dir.path() / "source", dir.path() / "destination");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(snapshot(dir.path() / "destination"), snapshot(dir.path() / "source"));
  // Windows keeps no permission bits, only the read-only attribute.
  if (!test::on_windows()) {
    EXPECT_EQ(fs::status(dir.path() / "destination/top.txt").permissions(), fs::perms(0640));
  }
  // Staging folders carry this prefix and sit beside the destination; none may remain after a
  // successful swap.
  EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
  // Directories are made anew, so the copy dates later than its source.
  EXPECT_GT(*latest_mtime(dir.path() / "destination"), *latest_mtime(dir.path() / "source"));
}

// Maps each regular file's path below root, written with forward slashes, to its identity. The
// same identity under the same name before and after a copy means the file was carried over, not
// written again.
std::map<std::string, std::uint64_t> inodes(const fs::path& root) {
  std::map<std::string, std::uint64_t> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      found[entry.path().lexically_relative(root).generic_string()] =
          test::file_identity(entry.path());
  return found;
}

TEST(ReplaceWithCopy, TakesUnchangedFilesFromTheOldTreeAndFlushesEveryOtherFile) {
  TempDir dir;
  auto source = dir.path() / "source";
  auto destination = dir.path() / "destination";
  fill_source(source);
  write_file(source / "same/kept.txt", "kept");
  write_file(source / "changed.txt", "before");
  write_file(source / "retimed.txt", "same content");
  write_file(source / "reopened.txt", "same content");
  write_file(source / "gone.txt", "gone");
  ASSERT_TRUE(replace_with_copy(source, destination));
  empty_trash();
  // Recorded after the first copy, so these are the files the second copy may take over.
  auto before = inodes(destination);

  // Same size and time but new content is taken for unchanged, as rsync takes it; a new time, a
  // new size, new permission bits or a new file are not.
  write_file(source / "changed.txt", "after!");
  // Only the time differs here, while the content stays. For changed.txt the size stays, since
  // "before" and "after!" are both six bytes, and the time of the new write marks it as changed.
  set_mtime(source / "retimed.txt", base + 7);
  // Clearing the three write bits makes the file read-only, a change that Windows keeps too. It
  // leaves size and time alone, so permissions must be compared as well.
  constexpr auto writable =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(source / "reopened.txt", writable, fs::perm_options::remove);
  write_file(source / "added/new.txt", "new");
  fs::remove(source / "gone.txt");
  // Set up after the first copy, so the trace covers the second one only.
  test::SwapTracer tracer;
  ASSERT_TRUE(replace_with_copy(source, destination));
  EXPECT_EQ(snapshot(destination), snapshot(source));
  EXPECT_EQ(fs::status(destination / "reopened.txt").permissions(),
            fs::status(source / "reopened.txt").permissions());

  auto flushed = tracer.trace().flushed_files;
  std::set<std::string> flushed_names;
  for (const auto& file : flushed) flushed_names.insert(file.generic_string());
  EXPECT_EQ(flushed_names,
            (std::set<std::string>{"changed.txt", "retimed.txt", "reopened.txt", "added/new.txt"}));
  // Every file of the swapped-in tree is either one flushed before the swap or the old tree's own.
  for (const auto& [name, inode] : inodes(destination)) {
    SCOPED_TRACE(name);
    // Demands exactly one of the two. same/kept.txt was not flushed, so it must have its old
    // identity; retimed.txt was flushed, so it must have a new one. A file that was both, or
    // neither, fails. The contains check keeps at() from throwing for added/new.txt.
    EXPECT_NE(flushed_names.contains(name), before.contains(name) && before.at(name) == inode);
  }
  empty_trash();
  // Windows keeps read-only files from being removed with their folder.
  for (const auto& copy : {source, destination})
    fs::permissions(copy / "reopened.txt", fs::perms::owner_write, fs::perm_options::add);
}

TEST(ReplaceWithCopy, NeverSharesAFileWithAnotherNameOrWithWhatLiesBehindALink) {
  if (test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  TempDir dir;
  auto source = dir.path() / "source";
  auto destination = dir.path() / "destination";
  write_file(source / "slot/save.json", "saved");
  write_file(source / "linked/mod.dll", "mod");
  // Gives the source files the same time as the look-alikes made below, so neither size nor time
  // can tell them apart.
  set_tree_mtime(source, base);
  ASSERT_TRUE(replace_with_copy(source, destination));
  empty_trash();
  // A second name, as a restore point gives a file, and an old folder that is now a link to
  // files that are not the tree's, alike by path, size and time.
  fs::create_hard_link(destination / "slot/save.json", dir.path() / "point.json");
  write_file(dir.path() / "elsewhere/mod.dll", "mod");
  // This mod.dll matches the source's in path, size and time. Only the link on the way to it shows
  // that it is not the destination's own file.
  set_tree_mtime(dir.path() / "elsewhere", base);
  fs::remove_all(destination / "linked");
  fs::create_directory_symlink(dir.path() / "elsewhere", destination / "linked");

  ASSERT_TRUE(replace_with_copy(source, destination));
  empty_trash();
  EXPECT_EQ(snapshot(destination), snapshot(source));
  // The game writing into its files later changes nothing else.
  write_file(destination / "slot/save.json", "played");
  // If either file were shared, the write would show through under its other name: point.json
  // would read "played" or elsewhere/mod.dll "patched".
  write_file(destination / "linked/mod.dll", "patched");
  EXPECT_EQ(read_file(dir.path() / "point.json"), "saved");
  EXPECT_EQ(read_file(dir.path() / "elsewhere/mod.dll"), "mod");
  EXPECT_EQ(read_file(source / "slot/save.json"), "saved");
}

TEST(ReplaceFolder, FlushesEveryFileItWroteAndKeepsTheOldTreeInTheTrashUntilEmptied) {
  // While this object exists, a replaced tree waits in the trash until empty_trash is called. The
  // next test runs without one and finds the old tree gone at once.
  Trash kept;
  TempDir dir;
  auto target = dir.path() / "save";
  write_file(target / "old.txt", "old");
  test::SwapTracer tracer;
  // The callback fills an empty folder that becomes the target once it returns success. Nothing of
  // the old tree is carried over by replace_folder itself.
  auto replaced = replace_folder(target, [](const fs::path& folder) -> Result<void> {
    write_file(folder / "a.txt", "a");
    write_file(folder / "deep/er/b.txt", "b");
    write_file(folder / "empty.txt", "");
    return {};
  });
  ASSERT_TRUE(replaced) << replaced.error();
  auto flushed = tracer.trace().flushed_files;
  // Sorted so that the test does not depend on the order of flushing. Even the file without
  // content must be flushed.
  std::sort(flushed.begin(), flushed.end());
  EXPECT_EQ(flushed, (std::vector<fs::path>{"a.txt", "deep/er/b.txt", "empty.txt"}));
  EXPECT_EQ(read_file(target / "a.txt"), "a");

  auto trash = names_with_prefix(dir.path(), trash_prefix);
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
  empty_trash();
  EXPECT_TRUE(names_with_prefix(dir.path(), trash_prefix).empty());
}

TEST(ReplaceFolder, WithoutAFrontEndsTrashTheOldTreeGoesAtOnce) {
  TempDir dir;
  auto target = dir.path() / "save";
  write_file(target / "old.txt", "old");
  ASSERT_TRUE(replace_folder(target, [](const fs::path& folder) -> Result<void> {
    write_file(folder / "new.txt", "new");
    return {};
  }));
  EXPECT_EQ(test::contents(target), (test::Snapshot{{"new.txt", "new"}}));
  // The empty prefix matches each name, so this shows that neither a staging nor a trash folder is
  // left beside the target.
  EXPECT_EQ(names_with_prefix(dir.path(), ""), std::vector<std::string>{"save"});
}

TEST(ReplaceWithCopy, CreatesAMissingDestinationWithItsParents) {
  TempDir dir;
  fill_source(dir.path() / "source");
  auto replaced = replace_with_copy(dir.path() / "source", dir.path() / "a/b/destination");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(snapshot(dir.path() / "a/b/destination"), snapshot(dir.path() / "source"));
}

TEST(ReplaceWithCopy, LinkToAFolderIsCopiedAsAFolderOnlyDirectlyInside) {
  if (test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  TempDir dir;
  write_file(dir.path() / "elsewhere/e.txt", "e");
  fs::create_directories(dir.path() / "source");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "source/linked");
  ASSERT_TRUE(replace_with_copy(dir.path() / "source", dir.path() / "destination"));
  // symlink_status does not follow links, so this holds only if the copy made a real folder;
  // is_directory on the plain path would accept a link too.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path() / "destination/linked")));
  EXPECT_EQ(read_file(dir.path() / "destination/linked/e.txt"), "e");

  fs::create_directories(dir.path() / "deeper/sub");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "deeper/sub/linked");
  // The same link one level further down makes the whole copy fail.
  auto refused = replace_with_copy(dir.path() / "deeper", dir.path() / "destination");
  ASSERT_FALSE(refused);
  // Only the end is compared, because the text begins with the temporary folder's path, which
  // differs between runs.
  EXPECT_TRUE(refused.error().text.ends_with("/sub/linked: Is a directory (os error 21)"))
      << refused.error();
}

TEST(ReplaceWithCopy, FailuresLeaveTheDestinationExactlyAsItWas) {
  if (test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  struct Case {
    const char* name;
    std::function<void(const fs::path& source)> build;
    // Runs as part of the replacement, so its failure must also leave the destination untouched.
    // An empty one means there is no such step.
    FillFolder finish;
    std::string error;
  };
  auto failing_finish = [](const fs::path&) -> Result<void> { return fail("finish failed"); };
  const Case cases[] = {
      {"a dangling link deep in the source",
       [](const fs::path& source) {
         fill_source(source);
         write_file(source / "sub/zz/late.txt", "l");
         fs::create_symlink("nowhere", source / "sub/zz/dangling");
       },
       {},
       "No such file or directory (os error 2)"},
      {"a source that is a file",
       [](const fs::path& source) { write_file(source, "not a folder"); },
       {},
       "is not a folder"},
      {"the finishing step fails", fill_source, failing_finish, "finish failed"},
      {"dangling links in two of many folders copied side by side",
       [](const fs::path& source) {
         // Makes 40 folders of 20 files, 800 in all. The two dangling links fail with the same
         // text, so the case does not depend on which is met first.
         for (int folder = 0; folder < 40; ++folder)
           for (int file = 0; file < 20; ++file)
             write_file(source / ("f" + std::to_string(folder)) / ("x" + std::to_string(file)),
                        "x");
         fs::create_symlink("nowhere", source / "f7/dangling");
         fs::create_symlink("nowhere", source / "f31/dangling");
       },
       {},
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.build(dir.path() / "source");
    write_file(dir.path() / "destination/keep.txt", "kept");
    write_file(dir.path() / "destination/sub/inner.bin", "old");
    auto before = snapshot(dir.path() / "destination");
    auto replaced = replace_with_copy(dir.path() / "source", dir.path() / "destination", c.finish);
    ASSERT_FALSE(replaced);
    // Looks for the expected text anywhere in the message, since it may come with a path around
    // it.
    EXPECT_NE(replaced.error().text.find(c.error), std::string::npos) << replaced.error().text;
    EXPECT_EQ(snapshot(dir.path() / "destination"), before);
    // A failed copy must also clear away its half-filled staging folder.
    EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
  }
}

TEST(FolderJobs, EveryJobRunsOnceAndAFailureStopsNewOnes) {
  // Job n has jobs 3n+1..3n+3 below it, down to job 120.
  for (int failing : {-1, 0, 5, 119}) {
    // Jobs are numbered from 0, so -1 makes none fail. The other values fail the first job, one in
    // the middle and one with nothing below it.
    SCOPED_TRACE(failing);
    std::mutex mutex;
    std::multiset<int> ran;
    // A job reports further work by adding it to below. Job 0 adds 1 to 3 and job 39 adds 118 to
    // 120, while job 40 would begin at 121 and adds none.
    auto done = run_folder_jobs(0, [&](int job, std::vector<int>& below) -> Result<void> {
      {
        // Jobs may run on several threads at once and share this set. The lock covers the insert
        // alone, so the rest of each job can overlap with others.
        std::lock_guard lock(mutex);
        ran.insert(job);
      }
      // Fails before adding anything below, so no descendant of this job may ever run.
      if (job == failing) return fail("job " + std::to_string(job) + " failed");
      for (int next = 3 * job + 1; next <= 3 * job + 3 && next <= 120; ++next)
        below.push_back(next);
      return {};
    });
    for (int job : ran) EXPECT_EQ(ran.count(job), 1u) << job;
    if (failing < 0) {
      EXPECT_TRUE(done);
      // The levels hold 1 + 3 + 9 + 27 + 81 = 121 jobs, numbered 0 to 120.
      EXPECT_EQ(ran.size(), 121u);
    } else {
      EXPECT_EQ(done, Result<void>(fail("job " + std::to_string(failing) + " failed")));
      EXPECT_TRUE(ran.contains(failing));
      for (int job : ran) {
        // Job 0 has no parent and must be skipped: (0 - 1) / 3 rounds to 0 in C++, which would
        // look like a child of a failing job 0.
        if (job > 0) {
          // (job - 1) / 3 is the parent's number. Jobs 16, 17 and 18 all give 5, so none of them
          // may have run when job 5 failed.
          EXPECT_NE((job - 1) / 3, failing) << job << " ran below the failure";
        }
      }
    }
  }
}

TEST(FolderJobs, FoldersThatMayBeOneAreNotSeparate) {
  struct Case {
    std::vector<std::string> names;
    bool separate;
  };
  // A "no" is the cautious answer. Pairs differing only in case, or by a trailing dot or space,
  // can be one folder on Windows. A name with a non-ASCII character, a colon or a tilde is refused
  // even when it stands alone, and an empty list has nothing to confuse.
  const Case cases[] = {
      {{"Mods", "Plugins", "mods2"}, true},
      {{"Dir", "dir"}, false},
      {{"a.", "a"}, false},
      {{"b ", "B"}, false},
      {{"caf\xc3\xa9"}, false},
      {{"x:stream"}, false},
      {{"PROGRA~1"}, false},
      {{}, true},
  };
  for (const auto& c : cases) {
    std::vector<platform::DatedEntry> listed;
    for (const auto& name : c.names) listed.push_back({name, true, platform::FileStatus{}});
    EXPECT_EQ(names_are_separate(listed), c.separate);
  }
}

TEST(ReplaceWithCopy, MissingSourceLeavesTheDestinationAlone) {
  TempDir dir;
  write_file(dir.path() / "destination/keep.txt", "kept");
  auto before = snapshot(dir.path() / "destination");
  // A missing source counts as success with nothing to do, whereas a source that is a file is an
  // error in the failure cases above.
  ASSERT_TRUE(replace_with_copy(dir.path() / "no-source", dir.path() / "destination"));
  EXPECT_EQ(snapshot(dir.path() / "destination"), before);
}

TEST(ReplaceWithCopy, APartIsRefusedWhenTheWholeTreeIsToBeFilledIn) {
  TempDir dir;
  write_file(dir.path() / "source/deep/a.txt", "new");
  write_file(dir.path() / "destination/deep/a.txt", "old");
  auto before = snapshot(dir.path() / "destination");
  CopyOptions options;
  options.part = "deep";
  // Does nothing and would succeed, so the refusal comes from giving a finishing step together
  // with a part, not from what the step does.
  Finish finish([](const fs::path&) -> Result<void> { return {}; });
  auto replaced = replace_with_copy(dir.path() / "source", dir.path() / "destination", finish,
                                    no_progress(), options);
  ASSERT_FALSE(replaced);
  // The kind is checked as well as the failure, so an ordinary file error would not pass for the
  // refusal.
  EXPECT_EQ(replaced.error().kind, ErrorKind::invalid);
  EXPECT_EQ(snapshot(dir.path() / "destination"), before);
}

TEST(FixUpSave, WritesTheRecordIntoEverySlotFolderOnly) {
  TempDir dir;
  auto save = dir.path() / "save";
  fs::create_directories(save / "SaveGame_1");
  // This slot already has a record with other content, which must be overwritten, while SaveGame_1
  // has no Variables folder and needs one made.
  write_file(save / "SaveGame_2/Variables/HasExitedRV.json", R"({"Value": "False"})");
  write_file(save / "SaveGame_2/Variables/Other.json", "other");
  // Near misses: an unrelated name, one without the underscore and number, and one in lower case.
  // The file SaveGame_1.json below begins like a slot but is not a folder.
  for (auto name : {"Backup", "SaveGame", "savegame_1"}) fs::create_directories(save / name);
  write_file(save / "SaveGame_1.json", "file");
  auto untouched = snapshot(save);

  ASSERT_TRUE(game::fix_up_save(save));
  // Pins the record's exact length in bytes, so even a changed space or line ending in it is
  // noticed.
  EXPECT_EQ(game::exited_rv_record.size(), 106u);
  for (auto slot : {"SaveGame_1", "SaveGame_2"})
    EXPECT_EQ(read_file(save / slot / "Variables/HasExitedRV.json"), game::exited_rv_record)
        << slot;
  auto after = snapshot(save);
  for (const auto& [path, entry] : untouched) {
    if (!path.ends_with("HasExitedRV.json")) {
      // The subscript adds a blank entry for a path that has vanished, so a deleted file shows up
      // as a mismatch.
      EXPECT_EQ(after[path], entry) << path;
    }
  }
  EXPECT_EQ(after.size(), untouched.size() + 2);  // SaveGame_1's Variables folder and file
}

TEST(FixUpSave, FailsWithTheOsText) {
  if (test::on_windows()) GTEST_SKIP() << "expects Linux's error texts";
  struct Case {
    const char* name;
    std::function<void(const fs::path& save)> build;
    std::string error;
  };
  const Case cases[] = {
      {"an empty save folder", [](const fs::path& save) { fs::create_directories(save); }, ""},
      {"a missing save folder", [](const fs::path&) {}, "No such file or directory (os error 2)"},
      {"a slot whose Variables is a file",
       [](const fs::path& save) { write_file(save / "SaveGame_1/Variables", "x"); },
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.build(dir.path() / "save");
    auto fixed = game::fix_up_save(dir.path() / "save");
    // A case without an error text expects success: a save folder with no slots leaves nothing to
    // fix, while a missing folder is an error.
    if (c.error.empty()) {
      EXPECT_TRUE(fixed) << fixed.error();
    } else {
      ASSERT_FALSE(fixed);
      EXPECT_EQ(fixed.error(), c.error);
    }
  }
}

TEST(Paths, SameOrInsideSeesThroughSpellingsOfOneFolder) {
  TempDir dir;
  auto saves = dir / "Saves";
  fs::create_directories(saves / "Slot");
  // Symbolic links are left out on Windows, and so is the case that uses this one.
  if (!test::on_windows()) fs::create_directory_symlink(saves, dir / "linked");
  struct Case {
    fs::path inner, outer;
    bool inside;
  };
  // The first path is the one that may lie inside the second, and a folder counts as inside
  // itself. Trailing separators and dot segments must not matter, and x is never created, so
  // "x/.." has to be resolved without asking the disk for x.
  std::vector<Case> cases = {
      {saves / "Slot", saves, true},
      {saves, saves / "Slot", false},
      {saves / "Slot" / "", saves / "", true},
      {dir / "x" / ".." / "Saves" / "." / "Slot", saves, true},
      {saves / "Cloud" / "Save", saves, true},  // not made yet
      {dir / "Saves2", saves, false},           // a name that only begins alike
      {dir / "Saves", dir / "Saves", true},
  };
  // By text alone this path has nothing to do with Saves; the link has to be followed to see that
  // they are one folder.
  if (!test::on_windows()) cases.push_back({dir / "linked" / "Slot", saves, true});
  for (const auto& [inner, outer, inside] : cases)
    EXPECT_EQ(same_or_inside(inner, outer), inside) << inner << " in " << outer;
}

}  // namespace
}  // namespace quindle::folders
