/*
 * Exercises folder replacement on small trees in temporary folders and compares snapshots taken
 * before and after. A swap runs in two steps: begin_staging makes a staging folder beside the
 * target, the test fills its tree, and commit_staging takes over the staging object and puts the
 * tree in place; replace_folder covers the whole path with a fill callback. A FaultyDisk put in
 * use before the staging begins selects the two-rename route and stops it halfway by failure or by
 * a kill. The recovery tests then take the user lock and hand it to recover_leftovers, which must
 * bring back the old tree or clear what was left behind.
 */
#include "folders/swap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "platform/path_text.h"
#include "support/os.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/swap_steering.h"
#include "support/temp_tree.h"

namespace quindle::folders {
namespace {

namespace fs = std::filesystem;
using test::names_with_prefix;
using test::snapshot;
using test::TempDir;
using test::write_file;

// Gives the target one file at its top and one in "deep", so swapping only "deep" leaves a
// neighbour whose survival can be checked. Missing folders are made on the way, so it also refills
// a target that has since been replaced.
void fill_old(const fs::path& target) {
  write_file(target / "a.txt", "old a");
  write_file(target / "deep/b.txt", "old b");
}

// A new tree for the target or, given a part, for that folder of it.
Result<Staging> stage_new(const fs::path& target, const fs::path& part = {}) {
  auto staging = begin_staging(target, part);
  // A refused staging is returned as it is, so the calling test reports its error.
  if (staging) {
    write_file(staging->tree / "a.txt", "new a");
    // The new tree adds c/d.txt and lacks deep/b.txt, so a commit that merged the trees instead of
    // replacing the old one would show in the snapshot.
    write_file(staging->tree / "c/d.txt", "new d");
  }
  return staging;
}

// The target's snapshot once its part holds the staged tree.
test::Snapshot with_part(const fs::path& target, const fs::path& part, const fs::path& staged) {
  if (part.empty()) return snapshot(staged);
  auto expected = snapshot(target);
  // The trailing slash limits the erasing to what lies below the part. For "deep", the entry
  // "deep/b.txt" goes while "deep" itself and the top "a.txt" stay; the staged files then come in
  // as "deep/a.txt" and "deep/c/d.txt".
  auto prefix = part.generic_string() + "/";
  std::erase_if(expected, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  for (const auto& [name, entry] : snapshot(staged)) expected[prefix + name] = entry;
  return expected;
}

TEST(Swap, CommitPutsTheNewTreeInPlaceWithAndWithoutExchange) {
  struct Case {
    bool exchange;
    bool target_exists;
    const char* part;
  };
  // Both routes are tried with a target, without one and for a part. The part cases need an
  // existing target, since with_part reads the old tree around the part.
  for (auto c : {Case{true, true, ""}, Case{true, false, ""}, Case{false, true, ""},
                 Case{false, false, ""}, Case{true, true, "deep"}, Case{false, true, "deep"}}) {
    SCOPED_TRACE(testing::Message() << "exchange " << c.exchange << " exists " << c.target_exists
                                    << " part " << c.part);
    TempDir dir;
    auto target = dir.path() / "save";
    if (c.target_exists) fill_old(target);
    test::FaultyDisk disk;
    // Declared after the disk, so it is destroyed first and the disk outlives its time in use.
    test::ScopedDisk in_use(disk);
    if (!c.exchange) test::take_two_renames(disk);
    auto staging = stage_new(target, c.part);
    ASSERT_TRUE(staging) << staging.error();
    // Worked out before the commit, because it reads the old target and the staged tree, and the
    // commit moves the staged tree away.
    auto expected = with_part(target, c.part, staging->tree);
    auto committed = commit_staging(std::move(*staging), target);
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(snapshot(target), expected);
    EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
    // Looks inside the target as well, so that no helper file or folder of the swap ends up among
    // the player's files.
    EXPECT_TRUE(names_with_prefix(target, ".quindle").empty());
  }
}

TEST(Swap, APartOutsideTheTargetIsRefused) {
  TempDir dir;
  fill_old(dir.path() / "save");
  // One part climbs out with "..", the other is absolute: joining an absolute path to the target
  // with the / operator would drop the target altogether.
  for (auto part : {"../other", "/etc"}) {
    SCOPED_TRACE(part);
    EXPECT_FALSE(begin_staging(dir.path() / "save", part));
  }
  EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
}

TEST(Swap, StagingSitsBesideTheTargetWhateverItsSpelling) {
  TempDir dir;
  fs::create_directories(dir.path() / "games/save");
  // With the trailing slash, a plain parent_path() gives "games/save", which would put the staging
  // inside the target. The folder "games/x" is never made, so the last spelling has to be resolved
  // from its text and not by walking the disk.
  for (auto spelling : {"games/save/", "games/./save", "games/x/../save"}) {
    SCOPED_TRACE(spelling);
    auto staging = begin_staging(dir.path() / spelling);
    ASSERT_TRUE(staging) << staging.error();
    EXPECT_EQ(staging->wrapper.parent_path(), dir.path() / "games");
    EXPECT_TRUE(fs::is_directory(staging->tree));
    // Copied out first, because the staging object is moved from in the next call.
    auto wrapper = staging->wrapper;
    abandon_staging(std::move(*staging));
    EXPECT_FALSE(fs::exists(wrapper));
  }
}

TEST(Swap, BeginCreatesAMissingParentAndFailsWhenOneIsAFile) {
  if (test::on_windows()) GTEST_SKIP() << "expects Linux's error text";
  TempDir dir;
  auto staging = begin_staging(dir.path() / "new/parents/save");
  ASSERT_TRUE(staging) << staging.error();
  EXPECT_EQ(staging->wrapper.parent_path(), dir.path() / "new/parents");
  abandon_staging(std::move(*staging));

  write_file(dir.path() / "plain", "x");
  auto refused = begin_staging(dir.path() / "plain/save");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a directory (os error 20)");
}

TEST(Swap, FailureBetweenRenamesLeavesTheTargetUnchanged) {
  for (auto part : {"", "deep"}) {
    SCOPED_TRACE(part);
    TempDir dir;
    auto target = dir.path() / "save";
    fill_old(target);
    // Set after filling, since creating entries changes a folder's time. The snapshot leaves
    // folder times out, so the time is compared on its own below: 1'700'000'000 seconds is
    // 1'700'000'000'000'000'000 nanoseconds.
    test::set_mtime(target, 1'700'000'000);
    auto before = snapshot(target);
    test::FaultyDisk disk;
    test::ScopedDisk in_use(disk);
    // Only the rename of the staged "tree" is made to fail, so the rename that brings "old" back
    // can still succeed.
    test::take_two_renames(disk, test::BetweenRenames::fail);
    auto staging = stage_new(target, part);
    ASSERT_TRUE(staging) << staging.error();
    auto committed = commit_staging(std::move(*staging), target);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "stopped between renames");
    EXPECT_EQ(snapshot(target), before);
    // Folder times included: the folder holding the part keeps its own.
    EXPECT_EQ(test::mtime_nanoseconds(target), 1'700'000'000'000'000'000);
    EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
  }
}

TEST(Swap, AnOldTreeThatCannotGoBackWaitsInItsStagingFolderForTheNextCommand) {
  test::IsolatedHome home;
  TempDir dir;
  auto target = dir.path() / "save";
  fill_old(target);
  auto before = snapshot(target);
  test::FaultyDisk disk;
  test::ScopedDisk in_use(disk);
  test::take_two_renames(disk, test::BetweenRenames::fail);
  // After the second rename failed, putting the set-aside tree back fails too.
  disk.before(test::DiskOp::rename_path, [&disk](const std::vector<fs::path>& paths) {
    const auto& from = paths[0];
    // The way back is recognised by its source, a folder named "old" directly inside a staging
    // folder; the rename stopped by take_two_renames has "tree" as its source, so the two rules
    // don't overlap.
    if (from.filename() == "old" &&
        platform::path_text(from.parent_path().filename()).starts_with(staging_prefix))
      disk.fail(test::DiskOp::rename_path, "cannot put back", platform::path_text(from), 1);
  });
  auto staging = stage_new(target);
  ASSERT_TRUE(staging) << staging.error();
  auto committed = commit_staging(std::move(*staging), target);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "stopped between renames");
  // The player's folder is not there for a moment, but nothing of it is lost.
  EXPECT_FALSE(fs::exists(target));
  // This one staging folder now holds the only copy of the old tree, so a failed commit must not
  // delete it.
  ASSERT_EQ(names_with_prefix(dir.path(), staging_prefix).size(), 1u);

  // Without this, the rule above would also stop the rename by which recovery puts the tree back.
  disk.clear_rules();
  auto lock = lock_user_folders();
  ASSERT_TRUE(lock) << lock.error();
  recover_leftovers(target, *lock);
  EXPECT_EQ(snapshot(target), before);
  EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
}

TEST(SwapDeathTest, KillBetweenRenamesIsRecoveredByTheNextCommand) {
  if (test::on_windows())
    GTEST_SKIP()
        << "a death test reruns the whole test in a new process here, with its own folders; "
           "CloudSync.AKillBetweenRenamesIsUndoneByTheNextCommand covers the kill";
  test::IsolatedHome home;
  // Only a part: the kill leaves a hole inside the target, which the set-aside tree fills again.
  for (auto part : {"", "deep"}) {
    SCOPED_TRACE(part);
    TempDir dir;
    auto target = dir.path() / "save";
    fill_old(target);
    auto before = snapshot(target);
    // The block runs in a child process, so the kill and the faulty disk stay there while the
    // folders it changed remain for this process to inspect. Reaching std::exit(0) means no kill
    // happened, and the exit check then fails the test.
    EXPECT_EXIT(
        {
          test::FaultyDisk disk;
          test::ScopedDisk in_use(disk);
          test::take_two_renames(disk, test::BetweenRenames::kill);
          auto staging = stage_new(target, part);
          if (staging) (void)commit_staging(std::move(*staging), target);
          std::exit(0);
        },
        test::killed_by_kill_self(), "");
    // With an empty part this is the target itself; with "deep" only that folder is missing.
    ASSERT_FALSE(fs::exists(target / part));
    // Even for a part, the staging folder sits beside the whole target and not beside the part.
    ASSERT_EQ(names_with_prefix(dir.path(), staging_prefix).size(), 1u);

    auto lock = lock_user_folders();
    ASSERT_TRUE(lock) << lock.error();
    recover_leftovers(target, *lock);
    EXPECT_EQ(snapshot(target), before);
    EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
  }
}

TEST(Swap, RecoveryTouchesOnlyOurOwnStagingFolders) {
  test::IsolatedHome home;
  TempDir dir;
  auto target = dir.path() / "save";
  fill_old(target);
  auto before = snapshot(target);
  // Ours for this target (left by a kill after the swap), one for this target whose owner is
  // still at work, ours for another target, a stranger with our prefix, and one killed while its
  // marker was being written.
  auto done = begin_staging(target);
  auto live = begin_staging(target);
  auto other = begin_staging(dir.path() / "mods");
  ASSERT_TRUE(done && live && other);
  write_file(live->tree / "being-filled.txt", "x");
  write_file(done->tree / "leftover.txt", "x");
  // Gives up the claim on this folder while leaving it on disk, as the end of its process would.
  // The one in "live" keeps its owner, which is all that protects it from the recovery below.
  done->owner.release();
  fs::create_directories(dir.path() / ".quindle-staging-user/tree");
  fs::create_directories(dir.path() / ".quindle-staging-partial");
  write_file(dir.path() / ".quindle-staging-partial/.target.Ab12Cd", "half");

  auto lock = lock_user_folders();
  ASSERT_TRUE(lock) << lock.error();
  recover_leftovers(target, *lock);
  EXPECT_EQ(snapshot(target), before);
  // Of the five folders, "done" and the partial one must go. The stranger, the other target's and
  // the live one stay.
  std::vector<std::string> kept{".quindle-staging-user", other->wrapper.filename().string(),
                                live->wrapper.filename().string()};
  // The generated names aren't known beforehand, and names_with_prefix returns its list sorted.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_with_prefix(dir.path(), staging_prefix), kept);
}

TEST(SwapDeathTest, TrashLeftByAKillIsRemovedByTheNextCommandButNotWhileItsOwnerLives) {
  if (test::on_windows())
    GTEST_SKIP() << "a death test reruns the whole test in a new process here, with its own "
                    "folders, so the kill's trash is not in this test's folder";
  test::IsolatedHome home;
  Trash trash;
  TempDir dir;
  auto target = dir.path() / "save";
  fill_old(target);
  // The child is killed only after a successful commit, so the new tree is in place and the
  // replaced one is left in a trash folder.
  EXPECT_EXIT(
      {
        auto staging = stage_new(target);
        if (staging && commit_staging(std::move(*staging), target)) test::kill_self();
        std::exit(0);
      },
      test::killed_by_kill_self(), "");
  auto after = snapshot(target);
  ASSERT_EQ(names_with_prefix(dir.path(), trash_prefix).size(), 1u);
  // A replacement of this process whose trash is still to be emptied.
  auto staging = stage_new(target);
  ASSERT_TRUE(staging);
  ASSERT_TRUE(commit_staging(std::move(*staging), target));
  after = snapshot(target);
  ASSERT_EQ(names_with_prefix(dir.path(), trash_prefix).size(), 2u);
  fs::create_directories(dir.path() / ".quindle-trash-stranger/staging/tree");

  auto lock = lock_user_folders();
  ASSERT_TRUE(lock) << lock.error();
  recover_leftovers(target, *lock);
  EXPECT_EQ(snapshot(target), after);
  // Three trash folders went in: the killed child's, this process's and the stranger's. Recovery
  // removes the child's, and empty_trash then removes this process's own, which leaves the
  // stranger's.
  EXPECT_EQ(names_with_prefix(dir.path(), trash_prefix).size(), 2u);
  empty_trash();
  EXPECT_EQ(names_with_prefix(dir.path(), trash_prefix),
            std::vector<std::string>{".quindle-trash-stranger"});
}

}  // namespace
}  // namespace quindle::folders

namespace quindle::folders {
namespace {

namespace fs = std::filesystem;
using test::snapshot;
using test::TempDir;
using test::write_file;

// Fill callback for replace_folder. It writes a single file, so nothing of "deep" may remain after
// a replacement.
Result<void> fill_new(const fs::path& folder) {
  write_file(folder / "a.txt", "new a");
  return {};
}

TEST(ReplaceFolder, ALinkStaysAndTheFolderItLeadsToIsReplaced) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  struct Case {
    const char* what;
    bool target_exists;
  };
  // In the second case the link dangles: neither "card" nor "card/Saves" exists until the
  // replacement makes them.
  for (auto c :
       {Case{"link to a folder", true}, Case{"link to where the folder is to be", false}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto real = dir.path() / "card/Saves";
    if (c.target_exists) fill_old(real);
    fs::create_directories(dir.path() / "home");
    // A relative link is resolved from the folder holding it, so this leads from "home" to
    // "card/Saves" beside it.
    fs::create_symlink("../card/Saves", dir.path() / "home/Saves");
    auto replaced = replace_folder(dir.path() / "home/Saves", fill_new);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_TRUE(fs::is_symlink(dir.path() / "home/Saves"));
    EXPECT_EQ(fs::read_symlink(dir.path() / "home/Saves"), "../card/Saves");
    EXPECT_EQ(test::contents(real), (test::Snapshot{{"a.txt", "new a"}}));
    EXPECT_TRUE(test::names_with_prefix(dir.path() / "home", staging_prefix).empty());
    EXPECT_TRUE(test::names_with_prefix(dir.path() / "card", staging_prefix).empty());
  }
}

TEST(ReplaceFolderDeathTest, AnOldTreeWithAReadOnlyFolderLeavesNoStagingBehind) {
  TempDir dir;
  auto workspace = dir.path() / "work";
  fs::create_directories(workspace);
  // Root ignores permission bits, so the read-only folder would be no obstacle to it.
  test::as_ordinary_user(workspace, [&] {
    auto target = workspace / "save";
    fill_old(target);
    // Removing deep/b.txt needs write permission on "deep", so the old tree can't simply be
    // deleted as it stands.
    fs::permissions(target / "deep", fs::perms::owner_read | fs::perms::owner_exec);
    for (bool exchange : {true, false}) {
      test::FaultyDisk disk;
      test::ScopedDisk in_use(disk);
      if (!exchange) test::take_two_renames(disk);
      auto replaced = replace_folder(target, fill_new);
      EXPECT_TRUE(replaced) << replaced.error();
      EXPECT_EQ(test::contents(target), (test::Snapshot{{"a.txt", "new a"}}));
      EXPECT_EQ(test::names_with_prefix(workspace, staging_prefix), std::vector<std::string>{});
      // Restores the starting state for the second round, the one with two renames. The
      // replacement took the read-only "deep" away, so it can be made and filled afresh before
      // being locked again.
      fill_old(target);
      fs::permissions(target / "deep", fs::perms::owner_read | fs::perms::owner_exec);
    }
  });
}

TEST(UserLock, ASecondHolderWaitsThenIsRefused) {
  test::IsolatedHome home;
  auto first = lock_user_folders(std::chrono::milliseconds(0));
  ASSERT_TRUE(first) << first.error();
  // Both holders are in the same process, so the lock has to exclude a second holder there too,
  // and not only one in another process.
  auto second = lock_user_folders(std::chrono::milliseconds(150));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Another fetch or upload is running");
  // Frees the lock while "first" is still in scope; the third attempt must then succeed without
  // any waiting time.
  first->lock.release();
  auto third = lock_user_folders(std::chrono::milliseconds(0));
  EXPECT_TRUE(third) << third.error();
}

}  // namespace
}  // namespace quindle::folders
