/*
 * Pins down how lifetime earnings are read from a save folder or from a packed archive of one, and
 * when comparing the two stops a fetch or an upload. The tests go from the inside out: strict
 * parsing of one JSON text, the choice among a folder's files, rounding for display, then the
 * verdict with its message and the game day that belongs to the earnings. Small builders supply
 * the data, so the local side is read from disk and the cloud side from archive bytes. The last
 * two tests run the whole comparison with TMPDIR redirected, to show that it neither leaves
 * anything in the temporary folder nor needs one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/outcomes.h"
#include "archive/archive.h"
#include "game/save_progress.h"
#include "record/guard.h"
#include "support/os.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;
using quindle::test::TempDir;
using quindle::test::write_file;

namespace {

// The earnings are spliced in as raw text without quotes, so a caller can pass null, or break the
// JSON on purpose: "5," gives two commas in a row.
std::string money(const std::string& earnings) {
  return R"({"DataType":"MoneyData","DataVersion":0,"OnlineBalance":10,"LifetimeEarnings":)" +
         earnings + R"(,"WeeklyDepositSum":0})";
}

// An archive of a save folder whose own Money.json holds the given earnings.
std::string save_archive(const std::string& earnings) {
  TempDir tree;
  write_file(tree.path() / "Money.json", money(earnings));
  auto bytes = quindle::archive::pack_folder(tree.path());
  // An ASSERT cannot be used in a function that returns a value, so a failed packing is recorded
  // here and the caller goes on with an empty string.
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::string();
}

}  // namespace

TEST(ProgressGuard, MoneyJsonIsReadStrictly) {
  struct Case {
    std::string text;
    std::optional<double> earnings;
  };
  // Only the four JSON whitespace characters may surround the object, so \v and \f are refused. A
  // repeated key at the top level voids the number even when both values agree, while repeats
  // inside a nested object do no harm. 1e400 is beyond the range of a double. The text with a NUL
  // needs its length given, 23 characters of JSON plus the NUL plus 7 of garbage, since a plain
  // literal would stop at the NUL.
  const Case cases[] = {
      {R"({"LifetimeEarnings":1500.4})", 1500.4},
      {" \t\r\n" + money("12") + "\n\r\t ", 12},
      {money("-3e2"), -300},
      {money("18446744073709551615"), 18446744073709551615.0},
      {R"({"A":{"LifetimeEarnings":1,"LifetimeEarnings":2},"LifetimeEarnings":7})", 7},
      {R"({"LifetimeEarnings":7,"Nested":[{"x":null}],"s":"LifetimeEarnings"})", 7},
      {money("null"), std::nullopt},
      {R"({"OnlineBalance":5})", std::nullopt},
      {"\xEF\xBB\xBF" + money("5"), std::nullopt},
      {money("5") + "x", std::nullopt},
      {money("5") + money("5"), std::nullopt},
      {"\v" + money("5"), std::nullopt},
      {money("5") + "\f", std::nullopt},
      {R"({"LifetimeEarnings":5,"LifetimeEarnings":5})", std::nullopt},
      {R"({"LifetimeEarnings":null,"LifetimeEarnings":5})", std::nullopt},
      {R"({"LifetimeEarnings":"5"})", std::nullopt},
      {R"({"LifetimeEarnings":true})", std::nullopt},
      {R"({"LifetimeEarnings":[5]})", std::nullopt},
      {R"({"LifetimeEarnings":{"v":5}})", std::nullopt},
      {R"({"lifetimeEarnings":5})", std::nullopt},
      {money("1e400"), std::nullopt},
      {money("5,"), std::nullopt},
      {"[5]", std::nullopt},
      {"5", std::nullopt},
      {"", std::nullopt},
      {R"({"LifetimeEarnings":5,"Name":"\xFF"})", std::nullopt},
      // The library's reader would end the text at a NUL byte.
      {std::string("{\"LifetimeEarnings\":50}\0garbage", 31), std::nullopt},
      {money("5") + std::string(1, '\0'), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quindle::game::lifetime_earnings_in(c.text), c.earnings) << c.text;
}

TEST(ProgressGuard, FolderEarningsComeFromItsOwnFileOrItsBestSlot) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  {
    SCOPED_TRACE("slots only; a lower-case name, a file named like a slot and a broken slot");
    TempDir save;
    // Only the first two slots are valid, and the larger figure, 5000, must win. Every decoy below
    // holds more than that, so wrongly accepting any of them changes the result: SaveGame_3 has
    // text after its JSON, SaveGame_5 is a file, and SaveGame_6 keeps its Money.json one level too
    // deep.
    write_file(save.path() / "SaveGame_1/Money.json", money("100"));
    write_file(save.path() / "SaveGame_2/Money.json", money("5000"));
    write_file(save.path() / "SaveGame_3/Money.json", money("9999") + "trailing");
    write_file(save.path() / "savegame_4/Money.json", money("90000"));
    write_file(save.path() / "SaveGame_5", money("90000"));
    write_file(save.path() / "SaveGame_6/Deeper/Money.json", money("90000"));
    EXPECT_EQ(quindle::game::read_lifetime_earnings(save.path()), 5000);
  }
  {
    SCOPED_TRACE("own file wins over slots");
    TempDir save;
    // The folder's own figure is the smaller one, so a result of 10 shows precedence and not a
    // maximum over all files.
    write_file(save.path() / "Money.json", money("10"));
    write_file(save.path() / "SaveGame_1/Money.json", money("5000"));
    EXPECT_EQ(quindle::game::read_lifetime_earnings(save.path()), 10);
  }
  {
    SCOPED_TRACE("own file without a number falls back to the slots; a linked slot counts");
    TempDir save, elsewhere;
    // This file parses, but null is no number, so it must not block the search through the slots.
    write_file(save.path() / "Money.json", money("null"));
    write_file(elsewhere.path() / "slot/Money.json", money("42"));
    fs::create_directory_symlink(elsewhere.path() / "slot", save.path() / "SaveGame_linked");
    EXPECT_EQ(quindle::game::read_lifetime_earnings(save.path()), 42);
  }
  {
    SCOPED_TRACE("nothing to find");
    TempDir save;
    write_file(save.path() / "SaveGame_1/Money.json", money("null"));
    EXPECT_EQ(quindle::game::read_lifetime_earnings(save.path()), std::nullopt);
    // A path that does not exist and a path that names a file both give no number instead of an
    // error.
    EXPECT_EQ(quindle::game::read_lifetime_earnings(save.path() / "missing"), std::nullopt);
    EXPECT_EQ(quindle::game::read_lifetime_earnings(save.path() / "SaveGame_1/Money.json"),
              std::nullopt);
  }
}

// A Money.json that is no small regular file counts as holding no number, without hanging,
// aborting or filling memory; the slots are still looked at.
TEST(ProgressGuard, MoneyFilesThatCannotBeReadCountAsNoNumber) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never reaches
  // an end, so reading either like an ordinary file would not finish. The large case is a 7
  // followed by 1,048,576 zeros, which puts the number alone past one megabyte. The ASSERT in the
  // FIFO case leaves only its lambda, not the test.
  const Case cases[] = {
      {"folder", [](const fs::path& file) { fs::create_directories(file); }},
      {"FIFO", [](const fs::path& file) { ASSERT_TRUE(quindle::test::make_fifo(file)); }},
      {"link to an endless device",
       [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
      {"over one megabyte",
       [](const fs::path& file) { write_file(file, money("7" + std::string(1 << 20, '0'))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Windows has no FIFOs, and no device a link could point at.
    if (quindle::test::on_windows() && std::string_view(c.what) != "folder" &&
        std::string_view(c.what) != "over one megabyte")
      continue;
    TempDir save;
    // The slot folder has to exist first, because neither a FIFO nor a symbolic link creates its
    // parent folders.
    fs::create_directories(save.path() / "SaveGame_1");
    // The same obstacle stands in for the folder's own file and for the first slot's, so 42 comes
    // out only if both are passed over and the search still reaches SaveGame_2.
    c.make(save.path() / "Money.json");
    c.make(save.path() / "SaveGame_1" / "Money.json");
    write_file(save.path() / "SaveGame_2/Money.json", money("42"));
    EXPECT_EQ(quindle::game::read_lifetime_earnings(save.path()), 42);
  }
}

TEST(ProgressGuard, FiguresRoundHalfToEvenInPlainDigits) {
  struct Case {
    double value;
    std::string figure;
  };
  // Ties go to the even neighbour: 1999.5 goes up to 2000 and 2000.5 goes down to it. A value that
  // rounds to zero from below loses its minus sign. Large values are written out without an
  // exponent, and the last case ends in 80 because the double nearest to ...678 is ...680.
  const Case cases[] = {
      {1500.4, "1500"},
      {1200.6, "1201"},
      {1999.5, "2000"},
      {2000.5, "2000"},
      {2.5, "2"},
      {3.5, "4"},
      {0.4, "0"},
      {-0.5, "0"},
      {-1.5, "-2"},
      {-2.6, "-3"},
      {1e20, "100000000000000000000"},
      {123456789012345678.0, "123456789012345680"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quindle::game::earnings_figure(c.value), c.figure) << c.value;
}

TEST(ProgressGuard, RefusesOnlyWhenTheOverwrittenSideIsAhead) {
  struct Case {
    const char* what;
    quindle::Direction direction;
    std::optional<std::string> local;  // nothing: no Money.json in the save folder
    std::string cloud_archive;
    std::string refusal;  // empty: proceed
  };
  const std::string fetch_lines = "The cloud save appears to be behind your local save.\n\n";
  const std::string upload_lines = "Your local save appears to be behind the cloud version.\n\n";
  // The verdict rests on the exact values, not on the rounded figures: 1999.5 against 2000 is
  // refused although the message shows 2000 on both sides. Equal values proceed, and so does a
  // comparison in which either side has no number, including a cloud save that is not an archive.
  const Case cases[] = {
      {"fetch, local ahead", quindle::Direction::fetch, "1500.4", save_archive("1200.6"),
       fetch_lines + "Your lifetime earnings: 1500\nCloud lifetime earnings: 1201\n\n"
                     "Fetching would overwrite your more advanced local save."},
      {"upload, cloud ahead by half", quindle::Direction::upload, "1999.5", save_archive("2000"),
       upload_lines + "Your lifetime earnings: 2000\nCloud lifetime earnings: 2000\n\n"
                      "Uploading would overwrite a more advanced save."},
      {"upload, huge cloud", quindle::Direction::upload, "0", save_archive("1e20"),
       upload_lines +
           "Your lifetime earnings: 0\nCloud lifetime earnings: 100000000000000000000\n\n"
           "Uploading would overwrite a more advanced save."},
      {"fetch, cloud ahead", quindle::Direction::fetch, "10", save_archive("20"), ""},
      {"upload, local ahead", quindle::Direction::upload, "20", save_archive("10"), ""},
      {"fetch, equal", quindle::Direction::fetch, "20", save_archive("20"), ""},
      {"upload, equal", quindle::Direction::upload, "20", save_archive("20"), ""},
      {"fetch, no local earnings", quindle::Direction::fetch, std::nullopt, save_archive("1"), ""},
      {"fetch, cloud without earnings", quindle::Direction::fetch, "5", save_archive("null"), ""},
      {"upload, cloud not an archive", quindle::Direction::upload, "5", "not a zip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir save;
    if (c.local) write_file(save.path() / "Money.json", money(*c.local));
    auto local = quindle::game::read_save_progress(save.path());
    auto cloud = quindle::game::archive_progress(c.cloud_archive);
    // The local value comes before the cloud value in both directions; the direction alone decides
    // which side would be overwritten.
    bool refused = quindle::record::guard_refuses(c.direction, local.lifetime_earnings,
                                                  cloud.lifetime_earnings);
    // The expected text doubles as the expected verdict, since an empty one means the transfer
    // goes ahead.
    EXPECT_EQ(refused, !c.refusal.empty());
    if (refused) {
      // The guard answers only yes or no, so the refusal is put together here from the same values
      // to check the wording and the rounded figures.
      quindle::Refusal refusal;
      refusal.direction = c.direction;
      refusal.reason = quindle::RefusalReason::behind;
      refusal.local.lifetime_earnings = local.lifetime_earnings;
      refusal.cloud.lifetime_earnings = cloud.lifetime_earnings;
      EXPECT_EQ(quindle::app::refusal_text(refusal), c.refusal);
    }
    // Reading the progress must neither create nor remove the local Money.json, so it exists
    // exactly when the case wrote one.
    EXPECT_TRUE(fs::exists(save.path() / "Money.json") == c.local.has_value());
  }
}

TEST(ProgressGuard, TheDayGoesWithTheEarningsOfTheSameSlot) {
  // ElapsedDays counts from zero while the game day counts from one, so 9 elapsed days is day 10.
  EXPECT_EQ(quindle::game::game_day_in(R"({"ElapsedDays": 9})"), 10);
  // A negative, fractional, quoted or repeated count gives no day at all; nothing is rounded or
  // converted.
  for (const char* odd : {R"({"ElapsedDays": -1})", R"({"ElapsedDays": 1.5})",
                          R"({"ElapsedDays": "9"})", R"({"ElapsedDays": 1, "ElapsedDays": 2})"})
    EXPECT_EQ(quindle::game::game_day_in(odd), std::nullopt) << odd;
  TempDir save;
  auto time = [](int days) { return R"({"ElapsedDays":)" + std::to_string(days) + "}"; };
  // The poorer slot is deliberately the one further on in days. The result must be 5000 with day
  // 20 (19 + 1), both from SaveGame_2; taking the highest day separately would give 41.
  write_file(save.path() / "SaveGame_1/Money.json", money("100"));
  write_file(save.path() / "SaveGame_1/Time.json", time(40));
  write_file(save.path() / "SaveGame_2/Money.json", money("5000"));
  write_file(save.path() / "SaveGame_2/Time.json", time(19));
  auto progress = quindle::game::read_save_progress(save.path());
  EXPECT_EQ(progress.lifetime_earnings, 5000);
  EXPECT_EQ(progress.day, 20);
  // The packed folder must give the same pair as the folder on disk, or the two sides could not be
  // compared.
  auto archived = quindle::archive::pack_folder(save.path());
  ASSERT_TRUE(archived);
  auto cloud = quindle::game::archive_progress(*archived);
  EXPECT_EQ(cloud.lifetime_earnings, 5000);
  EXPECT_EQ(cloud.day, 20);
  // Without earnings anywhere, the latest day still says how far the save has come.
  fs::remove(save.path() / "SaveGame_1/Money.json");
  fs::remove(save.path() / "SaveGame_2/Money.json");
  // SaveGame_1's 40 elapsed days give 41, ahead of the 20 from SaveGame_2.
  EXPECT_EQ(quindle::game::read_save_progress(save.path()).day, 41);
}

namespace {

// The guard's side of a comparison: the local save folder against the cloud save's archive.
bool refuses(quindle::Direction direction, const std::string& archive, const fs::path& save) {
  return quindle::record::guard_refuses(direction, quindle::game::read_lifetime_earnings(save),
                                        quindle::game::archive_progress(archive).lifetime_earnings);
}

}  // namespace

TEST(ProgressGuard, LeavesNoStagingFolderBehind) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "wine keeps its own temporary folder";
  // A private temporary folder, so guard runs of other tests running alongside do not show up.
  TempDir temp;
  TempDir save;
  quindle::test::ScopedEnv env;
  // Set only after both folders above exist, so the save folder does not itself lie in the folder
  // that must end up empty.
  env.set("TMPDIR", temp.path().string());
  // Without this check the test could pass for nothing: if TMPDIR were ignored, the folder would
  // be empty whatever the guard did.
  ASSERT_EQ(fs::temp_directory_path(), temp.path());
  write_file(save.path() / "Money.json", money("99"));
  // With 99 held locally, the four runs cover a refusal and a go-ahead in each direction, one of
  // them with bytes that are no archive, so cleaning up is checked on each of these paths.
  EXPECT_TRUE(refuses(quindle::Direction::fetch, save_archive("1"), save.path()));
  EXPECT_FALSE(refuses(quindle::Direction::fetch, "broken", save.path()));
  EXPECT_TRUE(refuses(quindle::Direction::upload, save_archive("100"), save.path()));
  EXPECT_FALSE(refuses(quindle::Direction::upload, save_archive("1"), save.path()));
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(ProgressGuard, WorksWithoutATemporaryFolder) {
  TempDir temp;
  TempDir save;
  // Two kinds of unusable folder are tried: "missing" could still be created by someone, but
  // nothing can be created below a regular file.
  write_file(temp.path() / "file", "a file where a folder would be");
  // Both archives are packed while the temporary folder still works, because save_archive needs
  // one for its own tree.
  auto behind = save_archive("1");
  auto ahead = save_archive("100");
  for (auto missing : {temp.path() / "missing", temp.path() / "file/below"}) {
    SCOPED_TRACE(missing.string());
    quindle::test::ScopedEnv env;
    env.set("TMPDIR", missing.string());
    write_file(save.path() / "Money.json", money("99"));
    // Both runs expect a refusal on purpose. An archive that could not be read would count as
    // having no earnings and let the transfer proceed, so only a refusal proves that the archive
    // was read without a temporary folder.
    EXPECT_TRUE(refuses(quindle::Direction::fetch, behind, save.path()));
    EXPECT_TRUE(refuses(quindle::Direction::upload, ahead, save.path()));
    // The guard must not create the folder named by TMPDIR either. For the path below a regular
    // file, exists simply answers false.
    EXPECT_FALSE(fs::exists(missing));
  }
  EXPECT_EQ(quindle::test::names_with_prefix(temp.path(), "quindle_"), std::vector<std::string>{});
}
