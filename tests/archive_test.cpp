/*
 * Tests packing a folder into a Zip archive and unpacking an archive over a folder, both in memory
 * and through temp files. Unpacking goes through unpack_archive, which joins the unpacker to the
 * staged folder replacement, so a failure test checks the error told and the target left as it
 * was. Trees are compared as maps from relative path to content, and some inputs are made
 * megabytes large to reach the handling of big entries. Tests that run Unix tools or expect
 * Linux's error texts skip themselves on Windows.
 */
#include "archive/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "folders/swap.h"
#include "platform/disk.h"
#include "support/os.h"
#include "support/recording_progress.h"
#include "support/results.h"
#include "support/temp_tree.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using quindle::cancelled_error;
using quindle::fail;
using quindle::ProgressPhase;
using quindle::Result;
using quindle::archive::pack_folder;
using quindle::test::RawEntry;
using quindle::test::TempDir;
using quindle::test::write_file;

namespace {

// An archive in place of target, staged through folders as every caller replaces a folder.
template <class Archive>
Result<void> unpack_archive(const Archive& archive, const fs::path& target,
                            const quindle::folders::Finish& finish = {},
                            quindle::Progress& progress = quindle::no_progress()) {
  // An archive refused at this step returns before replace_folder is called; an error in the
  // entries themselves can also come out of the replacement, which runs the unpacker.
  auto unpack = quindle::archive::unpacker(archive, target, progress);
  if (!unpack) return fail(unpack.error());
  return quindle::folders::replace_folder(target, *unpack, finish, progress);
}

// Regular files below root by relative path with their content; folders appear as "<path>/".
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    auto relative = entry.path().lexically_relative(root).generic_string();
    // The trailing slash keeps a folder apart from a file of the same name, and it is what
    // files_of goes by to drop the folders. A link to a file is not a directory here, so it is
    // listed as a file.
    if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = quindle::test::read_file(entry.path());
    }
  }
  return tree;
}

// Only the files of tree_of: what an archive can carry.
std::map<std::string, std::string> files_of(const fs::path& root) {
  auto tree = tree_of(root);
  std::erase_if(tree, [](const auto& item) { return item.first.ends_with("/"); });
  return tree;
}

// The tool's output is thrown away, so the exit status is the whole answer: 0 for success,
// anything else for a failure.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Single quotes keep spaces and dollar signs from the shell. The path must hold no single quote
// itself, as none is escaped.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void save(const fs::path& file, const std::string& bytes) { write_file(file, bytes); }

bool make_fixtures(const fs::path& folder, const std::string& options = "") {
  return run("python3 " + quoted(fs::path(QUINDLE_SOURCE_DIR) / "tests/data/make_zip_fixtures.py") +
             " " + quoted(folder) + " " + options) == 0;
}

// Archives written by other tools, made once per run by tests/data/make_zip_fixtures.py.
const fs::path& tool_fixtures() {
  // Both are static, so the first caller makes the fixtures and they last until the test program
  // ends. The expectation below runs on each call, so a failed making shows in each test that uses
  // them and not just in the first.
  static TempDir dir;
  static bool made = make_fixtures(dir.path());
  EXPECT_TRUE(made);
  return dir.path();
}

// The 22-byte end record by itself: its four-byte signature, then 18 zero bytes for the counts,
// the directory's size and offset, and the comment's length.
const std::string empty_archive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

}  // namespace

// A missing path and a plain file pack to the same bytes as an empty folder. pack_folder does not
// tell these cases apart, so a caller that needs the difference has to look at the path itself.
TEST(ArchivePack, FoldersWithoutFilesGiveTheEmptyArchive) {
  TempDir dir;
  fs::create_directories(dir.path() / "empty");
  fs::create_directories(dir.path() / "hollow/a/b");
  fs::create_directories(dir.path() / "hollow/c");
  write_file(dir.path() / "file.txt", "not a folder");
  for (const char* name : {"empty", "hollow", "missing", "file.txt"}) {
    auto bytes = pack_folder(dir.path() / name);
    ASSERT_TRUE(bytes) << name << ": " << bytes.error();
    EXPECT_EQ(*bytes, empty_archive) << name;
  }
}

TEST(ArchivePack, RoundTripsATree) {
  TempDir dir;
  auto source = dir.path() / "source";
  std::string big;
  // Counting lines modulo 5000 gives 28 MiB of text that repeats and so compresses well, the
  // opposite of the noise below.
  for (int i = 0; big.size() < 28 * 1024 * 1024; ++i)
    big += "line " + std::to_string(i % 5000) + "\n";
  write_file(source / "Money.json", R"({"LifetimeEarnings": 10})");
  write_file(source / "SaveGame_1/Players/Player_0/Inventory.json", "{}");
  write_file(source / "SaveGame_1/zero.bin", "");
  write_file(source / "Mods/Été/日本語.txt", "héllo");
  std::string noise;
  // A linear congruential generator: x wraps modulo 2^64 and its top byte is taken, as the high
  // bits vary best. The fixed start makes the same 2 MiB on each run, and such bytes hardly
  // compress.
  for (std::uint64_t x = 1; noise.size() < 2 * 1024 * 1024;) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    noise.push_back(static_cast<char>(x >> 56));
  }
  write_file(source / "Mods/noise.assets", noise);
  // Past the size read in one piece: text, then noise, then text again, in one stream.
  write_file(source / "Mods/big.log", big + noise + noise + big.substr(0, 3 * 1024 * 1024));
  // Entries are made for files alone, so this folder must be missing after the round trip.
  fs::create_directories(source / "Mods/empty");
  // Windows links need rights a player's account seldom has.
  bool linked = !quindle::test::on_windows();
  if (linked) fs::create_symlink("../Money.json", source / "Mods/money-link.json");

  auto bytes = pack_folder(source);
  ASSERT_TRUE(bytes) << bytes.error();
  // None of these parents exists yet, so the replacement has to make them.
  auto target = dir.path() / "parents/made/target";
  ASSERT_TRUE(unpack_archive(*bytes, target));

  auto expected = files_of(source);
  // A link is packed as the content of the file it points at, so a plain file with that content is
  // what comes back.
  if (linked) expected["Mods/money-link.json"] = R"({"LifetimeEarnings": 10})";
  EXPECT_EQ(files_of(target), expected);
  EXPECT_FALSE(fs::exists(target / "Mods/empty"));
  // The staged tree is built beside the target under a name with this prefix; one still there
  // would mean that a finished replacement left something behind.
  EXPECT_TRUE(quindle::test::names_with_prefix(target.parent_path(), ".quindle").empty());
}

TEST(ArchivePack, ReportsEachFileAndStopsWhenCancelled) {
  TempDir dir;
  auto source = dir.path() / "Mods";
  // Sizes run from 1000 to 1039 bytes, which makes the total below 40 * 1000 + 780 = 40780.
  for (int i = 0; i < 40; ++i)
    write_file(source / ("m" + std::to_string(i) + ".dll"), std::string(1000 + i, 'x'));

  quindle::test::RecordingProgress watched;
  ASSERT_TRUE(pack_folder(source, watched));
  auto steps = watched.steps();
  ASSERT_EQ(steps.size(), 40u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].phase, ProgressPhase::pack);
    EXPECT_EQ(steps[i].item, "Mods");
    // One step per file, in rising order even though the steps say nothing of which file was
    // finished. Both totals are already full in the first step, so they are known before packing
    // starts.
    EXPECT_EQ(steps[i].files_done, i + 1);
    EXPECT_EQ(steps[i].files_total, 40u);
    EXPECT_EQ(steps[i].bytes_total, 40u * 1000 + 39 * 40 / 2);
  }
  EXPECT_EQ(steps.back().bytes_done, steps.back().bytes_total);

  for (std::size_t after : {1, 20}) {
    quindle::test::RecordingProgress stopping(after);
    auto packed = pack_folder(source, stopping);
    EXPECT_EQ(packed, Result<std::string>(fail(cancelled_error))) << after;
    // Just fewer than all forty steps are asked for, not an exact count at which the packing
    // stops.
    EXPECT_LT(stopping.steps().size(), 40u) << after;
  }
}

TEST(ArchiveUnpack, ReportsEachFileAndAStopLeavesTheTargetAsItWas) {
  TempDir dir;
  for (int i = 0; i < 30; ++i)
    write_file(dir.path() / "cloud" / ("SaveGame_1/f" + std::to_string(i)), std::string(500, 'y'));
  auto bytes = pack_folder(dir.path() / "cloud");
  ASSERT_TRUE(bytes);
  auto target = dir.path() / "Saves";
  write_file(target / "SaveGame_1/Money.json", "{}");
  auto before = quindle::test::snapshot(target);

  // A stop at the first file, at the last but one and after all thirty. The last shows that a stop
  // still counts when each file is written, since the staged tree has not yet taken the target's
  // place.
  for (std::size_t after : {1, 29, 30}) {
    quindle::test::RecordingProgress stopping(after);
    EXPECT_EQ(unpack_archive(*bytes, target, {}, stopping), Result<void>(fail(cancelled_error)))
        << after;
    EXPECT_EQ(quindle::test::snapshot(target), before) << after;
    EXPECT_TRUE(quindle::test::names_with_prefix(dir.path(), ".quindle").empty()) << after;
  }

  quindle::test::RecordingProgress watched;
  ASSERT_TRUE(unpack_archive(*bytes, target, {}, watched));
  auto steps = watched.steps();
  ASSERT_EQ(steps.size(), 30u);
  EXPECT_EQ(steps.back().phase, ProgressPhase::unpack);
  // The item is the name of the folder written to, not of the folder "cloud" that was packed.
  EXPECT_EQ(steps.back().item, "Saves");
  EXPECT_EQ(steps.back().files_done, 30u);
  EXPECT_EQ(steps.back().files_total, 30u);
  // Progress counts unpacked bytes: 30 files of 500 are 15000, however small the archive made
  // them.
  EXPECT_EQ(steps.back().bytes_done, 30u * 500);
  EXPECT_EQ(steps.back().bytes_total, 30u * 500);
}

TEST(ArchivePack, EntriesFollowListingOrderWithOneLayout) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "runs Python";
  TempDir dir;
  for (const char* name : {"b.txt", "a/z.txt", "a/y/x.txt", "c.txt", "a/w.txt"}) {
    write_file(dir.path() / "tree" / name, name);
  }
  std::vector<std::string> listed;
  // A lambda cannot name itself, so it is handed itself as an argument. The walk goes depth first
  // in the order the system lists each folder, unsorted, and the archive must hold its entries in
  // that same order.
  auto walk = [&](auto& self, const fs::path& folder, const std::string& prefix) -> void {
    for (auto& entry : fs::directory_iterator(folder)) {
      auto name = prefix + entry.path().filename().string();
      if (entry.is_directory()) {
        self(self, entry.path(), name + "/");
      } else {
        listed.push_back(name);
      }
    }
  };
  walk(walk, dir.path() / "tree", "");

  auto bytes = pack_folder(dir.path() / "tree");
  ASSERT_TRUE(bytes) << bytes.error();
  save(dir.path() / "out.zip", *bytes);
  // An independent reader reports every entry's layout fields.
  std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.comment==b''\n"
      "for i in z.infolist(): print(i.filename, i.create_system, oct(i.external_attr>>16), "
      "i.compress_type, hex(i.flag_bits), i.date_time==z.infolist()[0].date_time, len(i.extra))\n";
  save(dir.path() / "layout.py", script);
  // run() would throw the output away, so the shell is called directly and the listing is kept in
  // a file for the comparison.
  ASSERT_EQ(std::system(("python3 " + quoted(dir.path() / "layout.py") + " " +
                         quoted(dir.path() / "out.zip") + " >" + quoted(dir.path() / "layout.txt"))
                            .c_str()),
            0);
  std::string expected;
  // In the order printed: made on Unix (3), a regular file with mode 755, Deflate (8), the flag
  // for UTF-8 names (0x800), the same time as the first entry, and no extra field. A change to the
  // headers that pack_folder writes shows up here.
  for (const auto& name : listed) expected += name + " 3 0o100755 8 0x800 True 0\n";
  EXPECT_EQ(quindle::test::read_file(dir.path() / "layout.txt"), expected);
}

TEST(ArchivePack, LinksAreOpenedAsFiles) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  struct Case {
    const char* link_target;
    const char* error;
  };
  // A link to a folder is neither walked nor skipped, and a dangling one is not skipped either:
  // both fail the whole pack. The error names the link, not what it points at.
  for (const Case& c : {Case{"inside", "Is a directory (os error 21)"},
                        Case{"nowhere", "No such file or directory (os error 2)"}}) {
    TempDir dir;
    write_file(dir.path() / "tree/inside/file.txt", "x");
    fs::create_symlink(c.link_target, dir.path() / "tree/link");
    auto bytes = pack_folder(dir.path() / "tree");
    ASSERT_FALSE(bytes) << c.link_target;
    EXPECT_EQ(bytes.error(), (dir.path() / "tree/link").string() + ": " + c.error);
  }
}

TEST(ArchivePack, NamesThatAreNotUtf8GetReplacementCharacters) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "Windows names are UTF-16, never bytes";
  TempDir dir;
  write_file(dir.path() / "tree" / fs::path(std::string("bad\xff\xfe.txt")), "x");
  auto bytes = pack_folder(dir.path() / "tree");
  ASSERT_TRUE(bytes) << bytes.error();
  auto directory = quindle::archive::read_directory(*bytes);
  ASSERT_TRUE(directory) << directory.error();
  ASSERT_EQ(directory->size(), 1u);
  // The bytes FF and FE can never occur in UTF-8, so each becomes a replacement character of its
  // own.
  EXPECT_EQ(directory->front().name, "bad\uFFFD\uFFFD.txt");
}

// What is uploaded must arrive under the names it has: a name that is not UTF-8 would be stored
// repaired, and two such names may become one, so the upload's form refuses them before packing.
TEST(ArchivePack, TheUploadedFormRefusesNamesItWouldChange) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "Windows names are UTF-16, never bytes";
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below the packed folder
    std::vector<std::string> named;  // as the error shows them, below the folder
    std::string ending;
  };
  // In the second case the file's own name is fine and the folder's is not: C3 opens a two-byte
  // sequence that the slash cuts off. In the third E9 and E8 are each repaired to U+FFFD, so the
  // two names would meet in one, and the error has to show both.
  const Case cases[] = {
      {"one file",
       {"ok.json", "bad\xFF.json"},
       {"bad\\xFF.json"},
       ": its name is not valid UTF-8, so the archive would change it \u2013 rename it"},
      {"a folder's name",
       {"d\xC3/a.txt", "d/a.txt"},
       {"d\\xC3/a.txt"},
       ": its name is not valid UTF-8, so the archive would change it \u2013 rename it"},
      {"two that would become one",
       {"caf\xE9.json", "caf\xE8.json"},
       {"caf\\xE9.json", "caf\\xE8.json"},
       " would both be stored as \"caf\uFFFD.json\" \u2013 rename them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& file : c.files) write_file(dir.path() / "tree" / fs::path(file), "x");
    auto archive = quindle::platform::make_temp_file(dir.path(), ".out.");
    ASSERT_TRUE(archive) << archive.error();
    // The overload that packs into a file is the strict one; the one that returns the bytes,
    // called at the end of the loop, repairs the names instead.
    auto packed = pack_folder(dir.path() / "tree", *archive);
    ASSERT_FALSE(packed);
    EXPECT_TRUE(packed.error().text.starts_with("Cannot upload \"")) << packed.error().text;
    EXPECT_TRUE(packed.error().text.ends_with(c.ending)) << packed.error().text;
    for (const auto& name : c.named)
      EXPECT_NE(packed.error().text.find("\"" + (dir.path() / "tree").string() + "/" + name + "\""),
                std::string::npos)
          << packed.error();
    // Still empty, so the refusal came before the first entry was written.
    EXPECT_EQ(archive->size(), 0u);
    // Kept in memory, as restore points are, the names are repaired as before.
    EXPECT_TRUE(pack_folder(dir.path() / "tree"));
  }
}

// Packing and reading repair names by the one rule used everywhere: one U+FFFD for each maximal
// ill-formed part, so a cut-off three-byte sequence becomes one character, not two.
TEST(ArchivePack, NamesAreRepairedByTheOneUtf8Rule) {
  struct Case {
    std::string raw;
    std::string repaired;
  };
  // E2 82 begins a three-byte character and F0 9F 98 a four-byte one, each cut off before its last
  // byte, so each run counts as one part. C0 can begin no character at all, so C0 and AF are
  // replaced one by one.
  const Case cases[] = {
      {"a\xE2\x82.txt", "a\uFFFD.txt"},
      {"b\xF0\x9F\x98.txt", "b\uFFFD.txt"},
      {"c\xC0\xAF.txt", "c\uFFFD\uFFFD.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repaired);
    auto entry = quindle::test::stored_entry(c.raw, "x");
    // Marks the name as UTF-8. Without this flag it would be read as CP437, where no byte is
    // ill-formed and nothing would need repair.
    entry.flags = 0x0800;
    std::vector<std::string> archives{quindle::test::build_zip({entry})};
    // Windows keeps names in UTF-16, where no name is ill-formed UTF-8: only read archives apply.
    if (!quindle::test::on_windows()) {
      TempDir dir;
      write_file(dir.path() / "tree" / fs::path(c.raw), "x");
      auto packed = pack_folder(dir.path() / "tree");
      ASSERT_TRUE(packed) << packed.error();
      archives.push_back(*packed);
    }
    for (const auto& bytes : archives) {
      auto directory = quindle::archive::read_directory(bytes);
      ASSERT_TRUE(directory) << directory.error();
      ASSERT_EQ(directory->size(), 1u);
      EXPECT_EQ(directory->front().name, c.repaired);
    }
  }
}

TEST(ArchivePack, FileTooLargeForAPlainEntryFails) {
  TempDir dir;
  write_file(dir.path() / "tree/small.txt", "x");
  write_file(dir.path() / "tree/huge.bin", "");
  // 0x100000000 is 4 GiB, one byte more than the largest size a plain entry's 32-bit field can
  // hold, 0xFFFFFFFF.
  fs::resize_file(dir.path() / "tree/huge.bin", 0x100000000ULL);  // sparse: nothing is written
  auto bytes = pack_folder(dir.path() / "tree");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "Large file option has not been set");
}

// A folder that cannot be listed fails the pack with the listing's own error. Made by nesting
// folders past the longest path the system opens, as permissions do not stop the root user.
TEST(ArchivePack, AFolderThatCannotBeListedFailsWithItsOwnError) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree");
  auto remove_nest = quindle::test::nest_past_path_limit(dir.path() / "tree");
  if (!remove_nest) GTEST_SKIP() << "Windows limits paths differently and says so in its own words";
  auto bytes = pack_folder(dir.path() / "tree");
  // Removed before the first assertion, because a failed ASSERT returns at once and would leave
  // the nest standing.
  remove_nest();
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().text.ends_with(": File name too long (os error 36)"))
      << bytes.error().text;
}

TEST(ArchivePack, SavesFromTheGameRoundTrip) {
  TempDir dir;
  std::string fixture = quindle::test::read_file(fs::path(QUINDLE_FIXTURES_DIR) / "SaveGame_1.zip");
  ASSERT_FALSE(fixture.empty());
  ASSERT_TRUE(unpack_archive(fixture, dir.path() / "first"));
  // 186 files and 74 folder entries.
  auto files = files_of(dir.path() / "first");
  EXPECT_EQ(files.size(), 186u);
  EXPECT_EQ(tree_of(dir.path() / "first").size(), 260u);
  auto bytes = pack_folder(dir.path() / "first");
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_TRUE(unpack_archive(*bytes, dir.path() / "second"));
  // Files alone are compared: the fixture has entries for folders, which the repacked archive does
  // not carry, so a folder without files would be lost on the way.
  EXPECT_EQ(files_of(dir.path() / "second"), files);
}

TEST(ArchiveInterop, OtherToolsReadOurArchivesIdentically) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "runs Unix tools";
  auto source = tool_fixtures() / "tree";
  TempDir dir;
  auto bytes = pack_folder(source);
  ASSERT_TRUE(bytes) << bytes.error();
  auto archive = quoted(dir.path() / "ours.zip");
  save(dir.path() / "ours.zip", *bytes);
  // unzip's test mode unpacks each entry without writing it and compares the checksums.
  EXPECT_EQ(run("unzip -tq " + archive), 0);
  struct Tool {
    const char* name;
    std::string command;  // extracts into the folder "out" of the current folder
  };
  for (const Tool& tool : {
           Tool{"unzip", "unzip -q " + archive + " -d out"},
           Tool{"7z", "7z x -oout " + archive},
           Tool{"bsdtar", "mkdir out && bsdtar -xf " + archive + " -C out"},
           Tool{"python",
                "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                "assert z.testzip() is None; z.extractall('out')\" " +
                    archive},
       }) {
    // Each tool starts without the folder, so files left by the one before cannot stand in for
    // files it failed to write.
    fs::remove_all(dir.path() / "out");
    ASSERT_EQ(run("cd " + quoted(dir.path()) + " && " + tool.command), 0) << tool.name;
    EXPECT_EQ(files_of(dir.path() / "out"), files_of(source)) << tool.name;
  }
}

TEST(ArchiveInterop, ArchivesFromOtherToolsUnpack) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "runs Unix tools";
  auto fixtures = tool_fixtures();
  // The one tree that the script packed in different ways, so a difference below lies in how that
  // kind of archive is read.
  auto expected = files_of(fixtures / "tree");
  for (const char* kind :
       {"py_stored", "py_deflate", "py_bzip2", "py_lzma", "py_zip64", "7z_deflate64", "infozip"}) {
    TempDir dir;
    auto bytes = quindle::test::read_file(fixtures / (std::string(kind) + ".zip"));
    auto unpacked = unpack_archive(bytes, dir.path() / "out");
    ASSERT_TRUE(unpacked) << kind << ": " << unpacked.error();
    EXPECT_EQ(files_of(dir.path() / "out"), expected) << kind;
  }
}

// Both sides in memory: 66,000 files on disk would make the test slow for no gain.
TEST(ArchiveInterop, MoreThan65535EntriesUseZip64Records) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "runs Unix tools";
  TempDir dir;
  ASSERT_TRUE(make_fixtures(dir.path(), "--many"));
  auto bytes = quindle::test::read_file(dir.path() / "many.zip");
  auto directory = quindle::archive::read_directory(bytes);
  ASSERT_TRUE(directory) << directory.error();
  ASSERT_EQ(directory->size(), 66000u);
  // Entries are numbered from 0, so the last of 66,000 is 65999. The plain end record counts in 16
  // bits and stops at 65,535, so finding this one shows that the count was taken from the Zip64
  // records.
  EXPECT_EQ(directory->back().name, "d65/65999");
  std::string content;
  ASSERT_TRUE(quindle::archive::read_entry(
      bytes, directory->back(), [&](const unsigned char* data, std::size_t size) {
        content.append(reinterpret_cast<const char*>(data), size);
        return quindle::Result<void>();
      }));
  EXPECT_EQ(content, "65999");

  std::string archive, central;
  // The shortest Deflate stream there is: a final block that holds nothing but its end mark.
  const std::string empty_deflate("\x03\x00", 2);
  // The entries hold no data, so checksum and size are both 0 and just the two compressed bytes
  // are counted. The name is filled in per entry below.
  quindle::archive::WrittenEntry entry{"", 0, 0, empty_deflate.size()};
  for (int i = 0; i < 66000; ++i) {
    entry.name = "f/" + std::to_string(i);
    // Taken before the header is appended, because the central record must point at the start of
    // the entry's local header.
    auto offset = archive.size();
    quindle::archive::append_local_header(archive, entry, {});
    archive += empty_deflate;
    quindle::archive::append_central_header(central, entry, {}, offset);
  }
  // The directory begins where the last entry ends, so this must be read before the central
  // records are joined on.
  auto directory_offset = archive.size();
  archive += central;
  quindle::archive::append_end_records(archive, 66000, directory_offset, central.size());
  save(dir.path() / "ours.zip", archive);
  // Info-ZIP tests every entry and fails on a wrong count.
  EXPECT_EQ(run("unzip -tq " + quoted(dir.path() / "ours.zip")), 0);
  auto reread = quindle::archive::read_directory(archive);
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(reread->size(), 66000u);
}

TEST(ArchiveUnpack, NamesResolveInsideTheTarget) {
  using quindle::test::stored_entry;
  // Used for the last entry, whose name must be read as CP437, where the byte 81 is "ü".
  auto with_flags = [](RawEntry entry, std::uint16_t flags) {
    entry.flags = flags;  // without the UTF-8 flag, names are CP437
    return entry;
  };
  // The length is given because a plain literal would end at the zero byte: 3 + 1 + 8 = 12
  // characters.
  std::string nul_name("nul\0name.txt", 12);
  auto bytes = quindle::test::build_zip({
      quindle::test::zstd_entry("zstd.txt", "zstandard text text text"),
      quindle::test::xz_entry("xz.txt", "xz text text text"),
      stored_entry("win\\folder\\", ""),
      stored_entry("win\\sub\\file.txt", "backslashes"),
      stored_entry("./dot/./file.txt", "dots"),
      stored_entry("a/b/../c.txt", "parent inside"),
      stored_entry("dup.txt", "first"),
      stored_entry("dup.txt", "second"),
      stored_entry("../escape.txt", "escaped"),
      stored_entry("a/../../escape2.txt", "escaped"),
      stored_entry("../../escape3.txt", "escaped two floors up"),
      stored_entry("/absolute.txt", "absolute"),
      stored_entry("\\absolute2.txt", "absolute"),
      stored_entry("C:\\drive.txt", "drive"),
      stored_entry("c:relative.txt", "drive"),
      stored_entry(nul_name, "nul"),
      stored_entry("", "empty"),
      stored_entry("./", ""),
      with_flags(stored_entry("\x81"
                              "ber.txt",
                              "cp437"),
                 0),
  });
  TempDir dir;
  // Two floors deep, so that a name climbing out of the target lands where the test looks.
  auto target = dir.path() / "deep/target";
  auto unpacked = unpack_archive(bytes, target);
  ASSERT_TRUE(unpacked) << unpacked.error();
  // Names that climb out of the target, are absolute, name a drive, hold a zero byte or come out
  // empty are left out without failing the archive. Backslashes count as separators,
  // "a/b/../c.txt" becomes "a/c.txt" without making "a/b", and the later of two equal names wins.
  std::map<std::string, std::string> expected = {
      {"zstd.txt", "zstandard text text text"},
      {"xz.txt", "xz text text text"},
      {"win/", ""},
      {"win/folder/", ""},
      {"win/sub/", ""},
      {"win/sub/file.txt", "backslashes"},
      {"dot/", ""},
      {"dot/file.txt", "dots"},
      {"a/", ""},
      {"a/c.txt", "parent inside"},
      {"dup.txt", "second"},
      {"über.txt", "cp437"},
  };
  EXPECT_EQ(tree_of(target), expected);
  // The two more are "deep/" and "deep/target/". A file that escaped would raise the count, even
  // "../../escape3.txt", which would land right in the temp folder.
  EXPECT_EQ(tree_of(dir.path()).size(), expected.size() + 2);
}

TEST(ArchiveUnpack, FailuresLeaveTheTargetAsItWas) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "expects Linux's error texts";
  using quindle::test::build_zip;
  using quindle::test::deflate_entry;
  using quindle::test::stored_entry;
  auto good = [](int i) { return deflate_entry("good" + std::to_string(i) + ".txt", "good"); };
  auto with = [](RawEntry entry, auto change) {
    change(entry);
    return entry;
  };
  // A megabyte of zeros that claims to be 10 bytes: unpacking must stop at the declared size
  // instead of trusting the stream to end there.
  auto bomb = deflate_entry("bomb.bin", std::string(1 << 20, '\0'));
  bomb.size = 10;
  // The case "truncated" keeps its first 20 bytes and its last 22, the end record. That record is
  // whole but describes a directory that has been cut out.
  std::string valid = build_zip({good(1), good(2)});
  // Eight megabytes, because a checksum can be compared only after the last byte: the entry with
  // the unknown method, tiny and last in its archive, has time to fail before it.
  std::string slow_text;
  for (int i = 0; slow_text.size() < 8 * 1024 * 1024; ++i) slow_text += std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  std::vector<Case> cases = {
      {"not a zip", "hello, world", "invalid Zip archive: Invalid zip header"},
      {"no end record", std::string(100, 'x'),
       "invalid Zip archive: Could not find central directory end"},
      {"truncated", valid.substr(0, 20) + valid.substr(valid.size() - 22),
       "invalid Zip archive: Invalid central directory size"},
      {"bad checksum", build_zip({good(1), good(2), with(good(3), [](auto& e) { e.crc ^= 1; })}),
       "invalid Zip archive: Invalid checksum"},
      {"unknown method",
       build_zip({good(1), with(stored_entry("m.bin", "x"), [](auto& e) { e.method = 77; })}),
       "unsupported Zip archive: Compression method not supported"},
      {"encrypted",
       build_zip({good(1), with(stored_entry("e.bin", "x"), [](auto& e) { e.flags |= 1; })}),
       "unsupported Zip archive: Password required to decrypt file"},
      {"folder through a file",
       build_zip({good(1), stored_entry("a", "file"), stored_entry("a/b.txt", "under a file")}),
       "Not a directory (os error 20)"},
      {"larger than declared", build_zip({good(1), bomb}),
       "invalid Zip archive: Entry is larger than its declared size"},
      {"corrupt deflate", build_zip({good(1), with(good(2), [](auto& e) { e.data = "\xff\xff"; })}),
       "invalid Zip archive: Corrupt Deflate data"},
      // Entries are written side by side; the slow first failure is still the one told.
      {"two failures",
       build_zip({with(deflate_entry("slow.bin", slow_text), [](auto& e) { e.crc ^= 1; }), good(1),
                  good(2), good(3),
                  with(stored_entry("m.bin", "x"), [](auto& e) { e.method = 77; })}),
       "invalid Zip archive: Invalid checksum"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto target = dir.path() / "target";
    write_file(target / "keep.json", "old save");
    write_file(target / "slot/deep.json", "old slot");
    quindle::test::set_mtime(target / "keep.json", 1'600'000'000);
    // The whole temp folder is recorded, not just the target, so a staged tree left beside it
    // would fail the comparison as well.
    auto before = quindle::test::snapshot(dir.path());
    auto unpacked = unpack_archive(c.bytes, target);
    ASSERT_FALSE(unpacked) << c.what;
    EXPECT_EQ(unpacked.error(), c.error) << c.what;
    EXPECT_EQ(quindle::test::snapshot(dir.path()), before) << c.what;
  }
}

// Entries that a file system may take for one file are written one after the other, so the last
// one wins whole, as it does where they are two files.
TEST(ArchiveUnpack, EntriesThatMayBeOneFileAreWrittenInOrder) {
  using quindle::test::deflate_entry;
  using quindle::test::stored_entry;
  // The first entry is much larger than the second. Written side by side, the small one would
  // finish early and the large one would then write over it where both are one file.
  std::string first;
  for (int i = 0; first.size() < 8 * 1024 * 1024; ++i) first += std::to_string(i) + "\n";
  TempDir dir;
  auto target = dir.path() / "target";
  auto unpacked = unpack_archive(
      quindle::test::build_zip({deflate_entry("Dup.txt", first), stored_entry("dup.TXT", "second"),
                                stored_entry("other.txt", "other")}),
      target);
  ASSERT_TRUE(unpacked) << unpacked.error();
  std::map<std::string, std::string> expected = {
      {"Dup.txt", first}, {"dup.TXT", "second"}, {"other.txt", "other"}};
  // Where case does not count, the two names are one file: it keeps the spelling it was made with
  // and the content written last.
  if (quindle::test::on_windows()) expected = {{"Dup.txt", "second"}, {"other.txt", "other"}};
  // Compared inside EXPECT_TRUE, so that a failure does not print eight megabytes of text.
  EXPECT_TRUE(files_of(target) == expected);
}

TEST(ArchiveUnpack, ReplacesTheTargetWhole) {
  TempDir dir;
  auto target = dir.path() / "target";
  write_file(target / "old.json", "old");
  ASSERT_TRUE(unpack_archive(empty_archive, target));
  // An archive without entries leaves an empty folder, not a missing one.
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target));

  write_file(target / "old.json", "old");
  ASSERT_TRUE(
      unpack_archive(quindle::test::build_zip({quindle::test::stored_entry("new", "n")}), target));
  EXPECT_EQ(tree_of(target), (std::map<std::string, std::string>{{"new", "n"}}));
  // The old trees wait in the trash until the answer is given.
  quindle::folders::empty_trash();
  // "target/" and "target/new": with the trash emptied, neither of the two replaced trees is left
  // beside the target.
  EXPECT_EQ(tree_of(dir.path()).size(), 2u);
}

TEST(ArchiveUnpack, TargetThatIsAFileStays) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "expects Linux's error texts";
  TempDir dir;
  write_file(dir.path() / "target", "a file");
  auto unpacked = unpack_archive(empty_archive, dir.path() / "target");
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error(), "Not a directory (os error 20)");
  EXPECT_EQ(quindle::test::read_file(dir.path() / "target"), "a file");
  // Just the file itself, so the refused replacement left no staged folder beside it.
  EXPECT_EQ(tree_of(dir.path()).size(), 1u);
}

namespace {

// The same generator as in RoundTripsATree, with the start as a parameter: equal seeds give equal
// bytes, and different ones let files differ.
std::string noise_of(std::size_t size, std::uint64_t seed) {
  std::string noise;
  noise.reserve(size);
  for (std::uint64_t x = seed; noise.size() < size;) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    noise.push_back(static_cast<char>(x >> 56));
  }
  return noise;
}

// The caller owns the file: it is there for as long as the returned TempFile lives and is deleted
// with it.
quindle::platform::TempFile file_holding(const fs::path& folder, std::string_view bytes) {
  auto file = quindle::platform::make_temp_file(folder, ".archive.");
  EXPECT_TRUE(file) << file.error();
  EXPECT_TRUE(file->append(bytes));
  return std::move(*file);
}

std::string content_of(const quindle::platform::TempFile& file) {
  std::string bytes(file.size(), '\0');
  EXPECT_TRUE(file.read_at(0, bytes.data(), bytes.size()));
  return bytes;
}

// The archive with the time it was made blanked in every local and central header.
std::string without_times(std::string archive) {
  // Time and date fill four bytes, 10 into a local header and 12 into a central one, so 16 bytes
  // must be left for the replacement to fit. A signature that turns up by chance in packed data is
  // blanked too, but at the same place in both archives, so equal ones stay equal.
  for (std::size_t i = 0; i + 16 <= archive.size(); ++i) {
    auto record = archive.substr(i, 4);
    if (record == "PK\x03\x04") archive.replace(i + 10, 4, 4, '\0');
    if (record == "PK\x01\x02") archive.replace(i + 12, 4, 4, '\0');
  }
  return archive;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace

TEST(ArchiveFile, PackingIntoAFileGivesTheSameBytesAndLeavesNothingElse) {
  TempDir dir;
  auto source = dir.path() / "Mods";
  std::string text;
  for (int i = 0; text.size() < 20 * 1024 * 1024; ++i) text += "row " + std::to_string(i) + "\n";
  write_file(source / "config.json", R"({"enabled": true})");
  write_file(source / "bin/big.dll", text);
  // Noise keeps its 18 MiB when packed, while the 20 MiB of text above shrink, so large files of
  // both kinds go through the packing.
  write_file(source / "assets/big.assets", noise_of(18 * 1024 * 1024, 3));
  for (int i = 0; i < 30; ++i)
    write_file(source / ("small/" + std::to_string(i)), text.substr(i * 1000, 50000));
  auto transfers = dir.path() / "transfers";

  // Packed in memory first, as the measure for the file. The two archives may be made at different
  // times, so they are compared through without_times.
  auto bytes = pack_folder(source);
  ASSERT_TRUE(bytes) << bytes.error();
  {
    // The folder "transfers" is not made by the test, so make_temp_file has to make it.
    auto file = quindle::platform::make_temp_file(transfers, ".Mods.zip.");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(quindle::archive::pack_folder(source, *file));
    // Checked while the archive is still held: it must be the one name there, so the files that
    // large entries were packed into are already gone.
    EXPECT_EQ(names_in(transfers), std::vector<std::string>{file->path().filename().string()});
    auto in_file = content_of(*file);
    EXPECT_TRUE(without_times(*bytes) == without_times(in_file))
        << bytes->size() << " bytes in memory, " << in_file.size() << " in the file";
  }
  // The TempFile went out of scope with the block above and took its file with it.
  EXPECT_TRUE(names_in(transfers).empty());

  // Stopped or failed part way, the large files' own files are gone with the archive's.
  for (std::size_t after : {1, 20}) {
    auto file = quindle::platform::make_temp_file(transfers, ".Mods.zip.");
    ASSERT_TRUE(file) << file.error();
    quindle::test::RecordingProgress stopping(after);
    EXPECT_EQ(quindle::archive::pack_folder(source, *file, stopping),
              Result<void>(fail(cancelled_error)));
    // The one name left is the archive's own file, which the loop still holds; the next round
    // begins with an empty folder.
    EXPECT_EQ(names_in(transfers).size(), 1u);
  }
  if (!quindle::test::make_fifo(source / "zz.pipe")) return;  // Windows has no FIFOs
  auto file = quindle::platform::make_temp_file(transfers, ".Mods.zip.");
  ASSERT_TRUE(file) << file.error();
  // A pipe is neither a file nor a folder, and packing the tree fails on it. The other entries are
  // good, so the large files have been met by a pack that fails and not just by one that is
  // stopped.
  EXPECT_FALSE(quindle::archive::pack_folder(source, *file));
  EXPECT_EQ(names_in(transfers).size(), 1u);
}

TEST(ArchiveFile, UnpacksEntriesOfAnySizeFromAFile) {
  using quindle::test::build_zip;
  using quindle::test::deflate_entry;
  using quindle::test::stored_entry;
  std::string text;
  for (int i = 0; text.size() < 40 * 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
  auto noise = noise_of(12 * 1024 * 1024, 5);
  // Takes its own copy of the entry, so the cases below can each spoil the same large entry
  // without touching the others.
  auto with = [](RawEntry entry, auto change) {
    change(entry);
    return entry;
  };
  // Compressed past the size read whole, so read and decoded in pieces; the text decodes past
  // the size decoded in one call.
  auto big_stored = stored_entry("assets/stored.bin", noise);
  auto big_deflate = deflate_entry("assets/deflated.bin", noise);
  auto big_text = deflate_entry("logs/text.log", text);
  auto small = deflate_entry("Money.json", R"({"LifetimeEarnings": 7})");
  TempDir dir;
  {
    std::vector<RawEntry> entries = {small, big_stored, big_deflate, big_text};
    std::map<std::string, std::string> expected = {{"Money.json", R"({"LifetimeEarnings": 7})"},
                                                   {"assets/stored.bin", noise},
                                                   {"assets/deflated.bin", noise},
                                                   {"logs/text.log", text}};
    // Small entries, each larger than the last by less than double, so that the buffers they
    // are read into grow in steps of their own choosing.
    for (std::size_t size = 20; size < 20000; size = size * 3 / 2) {
      // The sizes go 20, 30, 45, 67, 100 and on, as the division rounds down.
      auto name = "slot/" + std::to_string(size) + ".json";
      // The size is the seed as well, so the entries differ in content and not just in length; one
      // read into another's place would show.
      expected[name] = noise_of(size, size);
      // Odd sizes are deflated and even ones stored, so 20 and 30 are stored, 45 and 67 deflated,
      // and both methods take turns with the growing buffers.
      entries.push_back(size % 2 ? deflate_entry(name, expected[name])
                                 : stored_entry(name, expected[name]));
    }
    auto file = file_holding(dir.path(), build_zip(entries));
    auto target = dir.path() / "target";
    auto unpacked = unpack_archive(file, target);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_TRUE(files_of(target) == expected);
  }

  struct Case {
    const char* what;
    RawEntry entry;
    std::string error;
  };
  // The large entries are decoded in pieces, so these faults show up after data has already been
  // written to the staged tree. A stored entry of 12 MiB declares 10 bytes, and a deflated one
  // declares a single byte more than it holds: either way the size must match exactly.
  const Case cases[] = {
      {"bad checksum", with(big_deflate, [](auto& e) { e.crc ^= 1; }),
       "invalid Zip archive: Invalid checksum"},
      {"deflate cut short",
       with(big_deflate, [](auto& e) { e.data.resize(e.data.size() - 100000); }),
       "invalid Zip archive: Corrupt Deflate data"},
      {"stored larger than declared", with(big_stored, [](auto& e) { e.size = 10; }),
       "invalid Zip archive: Entry is larger than its declared size"},
      {"small stored, bad checksum",
       with(stored_entry("Small.json", "{}"), [](auto& e) { e.crc ^= 1; }),
       "invalid Zip archive: Invalid checksum"},
      {"deflate smaller than declared", with(big_deflate, [](auto& e) { e.size += 1; }),
       "invalid Zip archive: Entry is smaller than its declared size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The good small entry comes first, so the error can come just from the spoiled one. The
    // archive's file is deleted at the end of each round.
    auto file = file_holding(dir.path(), build_zip({small, c.entry}));
    auto target = dir.path() / "kept";
    write_file(target / "keep.json", "old save");
    // Taken anew in each round, after keep.json is written again, so one case cannot hide what
    // another left in the shared target.
    auto before = quindle::test::snapshot(target);
    auto unpacked = unpack_archive(file, target);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), c.error);
    EXPECT_EQ(quindle::test::snapshot(target), before);
  }
}
