#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/user_path.h"
#include "support/fake_disk.h"
#include "support/os.h"
#include "support/results.h"
#include "support/temp_tree.h"

namespace quindle::platform {
namespace {

TEST(ReadFile, ReadsARegularFileAndRefusesAnythingElse) {
  test::TempDir dir;
  test::write_file(dir / "small", "content");
  test::write_file(dir / "big", std::string(101, 'x'));
  std::filesystem::create_directory(dir / "folder");
  // Without FIFOs (Windows) the name is simply missing, which must fail as well.
  ASSERT_TRUE(test::on_windows() || test::make_fifo(dir / "fifo"));

  EXPECT_EQ(read_file(dir / "small", 100), "content");
  EXPECT_EQ(read_file(dir / "big", 101), std::string(101, 'x'));
  // None of these may hang or abort: each is an error text.
  for (const char* name : {"big", "folder", "fifo", "missing"}) {
    SCOPED_TRACE(name);
    auto read = read_file(dir / name, 100);
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().text.empty());
  }
  EXPECT_EQ(read_file(dir / "missing", 100).error(), os_error_text(ENOENT));
}

TEST(TempFile, IsPrivateUniqueAndGoneWithItsOwner) {
  test::TempDir dir;
  auto folder = dir.path() / "made/on/demand";
  auto first = make_temp_file(folder, ".Save.zip.");
  auto second = make_temp_file(folder, ".Save.zip.");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path(), second->path());
  EXPECT_TRUE(first->path().filename().string().starts_with(".Save.zip."));
  // Windows keeps who may read a file in its access list, not in mode bits.
  if (!test::on_windows()) {
    EXPECT_EQ(std::filesystem::status(first->path()).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  ASSERT_TRUE(first->append("0123"));
  ASSERT_TRUE(first->append("456789"));
  EXPECT_EQ(first->size(), 10u);
  std::string middle(4, '\0');
  ASSERT_TRUE(first->read_at(3, middle.data(), middle.size()));
  EXPECT_EQ(middle, "3456");
  EXPECT_FALSE(first->read_at(8, middle.data(), middle.size()));

  auto path = first->path();
  TempFile moved = std::move(*first);
  EXPECT_TRUE(std::filesystem::exists(path));
  moved = std::move(*second);
  EXPECT_FALSE(std::filesystem::exists(path));
  moved.release();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  test::write_file(dir.path() / "file", "in the way");
  EXPECT_FALSE(make_temp_file(dir.path() / "file/below", "x."));
}

// A failure put in the disk's place reaches the caller as the disk's own would, and the file it
// concerned keeps the content it had.
TEST(FaultyDisk, FailsTheChosenCallLeavesTheFileAndCountsEveryCall) {
  using test::DiskOp;
  test::TempDir dir;
  auto file = dir / "settings.txt";
  ASSERT_TRUE(write_file_atomically(file, "old"));
  test::FaultyDisk disk;
  disk.fail(DiskOp::write_file_atomically, "no space left (injected)", "settings.txt", 2);
  std::vector<std::string> read_before;
  disk.before(DiskOp::read_file, [&](const std::vector<std::filesystem::path>& paths) {
    read_before.push_back(path_text(paths.at(0).filename()));
  });
  {
    test::ScopedDisk scoped(disk);
    EXPECT_EQ(&disk_in_use(), &disk);
    ASSERT_TRUE(write_file_atomically(dir / "other.txt", "passes: another path"));
    ASSERT_TRUE(write_file_atomically(file, "new"));
    auto failed = write_file_atomically(file, "newer");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no space left (injected)");
    EXPECT_EQ(read_file(file, 100), "new");
    ASSERT_TRUE(write_file_atomically(file, "newest"));
    EXPECT_TRUE(path_exists(file));
  }
  EXPECT_EQ(&disk_in_use(), &system_disk());
  EXPECT_EQ(read_file(file, 100), "newest");
  EXPECT_EQ(disk.calls(DiskOp::write_file_atomically), 4);
  EXPECT_EQ(disk.calls(DiskOp::read_file), 1);
  EXPECT_EQ(disk.calls(DiskOp::file_status), 1);
  EXPECT_EQ(read_before, std::vector<std::string>{"settings.txt"});
}

TEST(UserPath, AnEntryIsAddedOnceAndRemovedToTheTextItWas) {
  const std::string q = R"(C:\Users\Ann\AppData\Local\Programs\Quindle)";
  const std::string user_bin = R"(%USERPROFILE%\bin)";
  // The PATH as it was, and as it is with the entry added (nothing when one names it already).
  struct Case {
    std::string path;
    std::optional<std::string> added;
  };
  const Case cases[] = {
      {"", q},
      {user_bin, user_bin + ";" + q},
      {user_bin + ";", user_bin + ";" + q + ";"},
      {";", ";" + q + ";"},
      {user_bin + ";;C:\\Tools;;", user_bin + ";;C:\\Tools;;" + q + ";"},
      {std::string(8000, 'p') + ";" + user_bin, std::string(8000, 'p') + ";" + user_bin + ";" + q},
      {q, std::nullopt},
      {user_bin + ";" + q + "\\;C:\\Tools", std::nullopt},
      {q + "/", std::nullopt},
      // A longer or shorter folder is another one.
      {q + " 2;" + q.substr(0, q.size() - 1), q + " 2;" + q.substr(0, q.size() - 1) + ";" + q},
  };
  for (const auto& c : cases) {
    auto added = path_with_entry(c.path, q);
    ASSERT_TRUE(added) << c.path;
    EXPECT_EQ(*added, c.added) << c.path;
    if (*added) {
      EXPECT_EQ(path_without_entry(**added, q), c.path) << c.path;
    }
  }

  // Removed from a PATH the player changed since: every entry that names it, and nothing else.
  const std::pair<std::string, std::optional<std::string>> removals[] = {
      {user_bin + ";" + q + ";C:\\Tools", user_bin + ";C:\\Tools"},
      {q + ";" + user_bin + ";" + q + "\\", user_bin},
      {q + ";" + q, ""},
      {user_bin + ";;", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, left] : removals) EXPECT_EQ(path_without_entry(path, q), left) << path;

  // Windows compares the names without their case, as its file systems do.
  std::string upper = q;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(path_with_entry(user_bin + ";" + upper, q)->has_value(), !test::on_windows());
  EXPECT_EQ(path_without_entry(upper, q).has_value(), test::on_windows());

  for (const std::string folder : {"", "\\", "C:\\Quindle;C:\\Tools"}) {
    auto refused = path_with_entry(user_bin, folder);
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error().kind, ErrorKind::refused);
  }
}

}  // namespace
}  // namespace quindle::platform
