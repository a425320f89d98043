#include "folders/swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "support/os.h"
#include "support/temp_tree.h"

namespace quindle::folders {
namespace {

namespace fs = std::filesystem;
using test::names_with_prefix;
using test::snapshot;
using test::TempDir;
using test::write_file;

void fill_old(const fs::path& target) {
  write_file(target / "a.txt", "old a");
  write_file(target / "deep/b.txt", "old b");
}

Result<Staging> stage_new(const fs::path& target) {
  auto staging = begin_staging(target);
  if (staging) {
    write_file(staging->tree / "a.txt", "new a");
    write_file(staging->tree / "c/d.txt", "new d");
  }
  return staging;
}

TEST(Swap, CommitPutsTheNewTreeInPlaceWithAndWithoutExchange) {
  struct Case {
    bool exchange;
    bool target_exists;
  };
  for (auto c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << "exchange " << c.exchange << " exists " << c.target_exists);
    TempDir dir;
    auto target = dir.path() / "save";
    if (c.target_exists) fill_old(target);
    test::ScopedEnv seam;
    seam.set("QUINDLE_SEAM_NO_EXCHANGE", c.exchange ? "0" : "1");
    auto staging = stage_new(target);
    ASSERT_TRUE(staging) << staging.error();
    auto expected = snapshot(staging->tree);
    auto committed = commit_staging(*staging, target);
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(snapshot(target), expected);
    EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
  }
}

TEST(Swap, StagingSitsBesideTheTargetWhateverItsSpelling) {
  TempDir dir;
  fs::create_directories(dir.path() / "games/save");
  for (auto spelling : {"games/save/", "games/./save", "games/x/../save"}) {
    SCOPED_TRACE(spelling);
    auto staging = begin_staging(dir.path() / spelling);
    ASSERT_TRUE(staging) << staging.error();
    EXPECT_EQ(staging->wrapper.parent_path(), dir.path() / "games");
    EXPECT_TRUE(fs::is_directory(staging->tree));
    abandon_staging(*staging);
    EXPECT_FALSE(fs::exists(staging->wrapper));
  }
}

TEST(Swap, BeginCreatesAMissingParentAndFailsWhenOneIsAFile) {
  if (test::on_windows()) GTEST_SKIP() << "expects Linux's error text";
  TempDir dir;
  auto staging = begin_staging(dir.path() / "new/parents/save");
  ASSERT_TRUE(staging) << staging.error();
  EXPECT_EQ(staging->wrapper.parent_path(), dir.path() / "new/parents");
  abandon_staging(*staging);

  write_file(dir.path() / "plain", "x");
  auto refused = begin_staging(dir.path() / "plain/save");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a directory (os error 20)");
}

TEST(Swap, FailureBetweenRenamesLeavesTheTargetUnchanged) {
  TempDir dir;
  auto target = dir.path() / "save";
  fill_old(target);
  auto before = snapshot(target);
  test::ScopedEnv seam;
  seam.set("QUINDLE_SEAM_NO_EXCHANGE", "1");
  seam.set("QUINDLE_SEAM_BETWEEN_RENAMES", "fail");
  auto staging = stage_new(target);
  ASSERT_TRUE(staging) << staging.error();
  auto committed = commit_staging(*staging, target);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "stopped between renames");
  EXPECT_EQ(snapshot(target), before);
  EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
}

TEST(SwapDeathTest, KillBetweenRenamesIsRecoveredByTheNextCommand) {
  if (test::on_windows())
    GTEST_SKIP()
        << "a death test reruns the whole test in a new process here, with its own folders; "
           "CloudSync.AKillBetweenRenamesIsUndoneByTheNextCommand covers the kill";
  TempDir dir;
  auto target = dir.path() / "save";
  fill_old(target);
  auto before = snapshot(target);
  EXPECT_EXIT(
      {
        test::set_env("QUINDLE_SEAM_NO_EXCHANGE", "1");
        test::set_env("QUINDLE_SEAM_BETWEEN_RENAMES", "kill");
        auto staging = stage_new(target);
        if (staging) (void)commit_staging(*staging, target);
        std::exit(0);
      },
      test::killed_by_kill_self(), "");
  ASSERT_FALSE(fs::exists(target));
  ASSERT_EQ(names_with_prefix(dir.path(), staging_prefix).size(), 1u);

  recover_leftovers(target);
  EXPECT_EQ(snapshot(target), before);
  EXPECT_TRUE(names_with_prefix(dir.path(), staging_prefix).empty());
}

TEST(Swap, RecoveryTouchesOnlyOurOwnStagingFolders) {
  TempDir dir;
  auto target = dir.path() / "save";
  fill_old(target);
  auto before = snapshot(target);
  // Ours for this target (left by a kill after the swap), ours for another target, a stranger
  // with our prefix, and one killed while its marker was being written.
  auto done = begin_staging(target);
  auto other = begin_staging(dir.path() / "mods");
  ASSERT_TRUE(done && other);
  write_file(done->tree / "leftover.txt", "x");
  fs::create_directories(dir.path() / ".quindle-staging-user/tree");
  fs::create_directories(dir.path() / ".quindle-staging-partial");
  write_file(dir.path() / ".quindle-staging-partial/.target.Ab12Cd", "half");

  recover_leftovers(target);
  EXPECT_EQ(snapshot(target), before);
  std::vector<std::string> kept{".quindle-staging-user", other->wrapper.filename().string()};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_with_prefix(dir.path(), staging_prefix), kept);
}

}  // namespace
}  // namespace quindle::folders
