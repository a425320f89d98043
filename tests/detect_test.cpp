// Finding the game's folders in Steam's files, the warnings that come back with saved settings,
// and the quindle-cli commands that use them.
#include "game/detect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands.h"
#include "game/steam_files.h"
#include "platform/path_text.h"
#include "support/cli.h"
#include "support/os.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace quindle {
namespace {
namespace fs = std::filesystem;
using app::Json;
using test::write_file;

constexpr std::int64_t older = 1'741'180'020;  // 2025-03-05T13:07:00Z
// 2025-10-09T08:53:20Z. The printed table gives it as "09-10-2025 08:53", day first and without
// the seconds, so changing either time means changing the expected text of the `config detect`
// test too.
constexpr std::int64_t newer = 1'760'000'000;

// Keys as one line: name=value for a text, name{...} for a block, ";" between keys.
std::string dump(const std::vector<game::SteamKey>& keys) {
  // Recurses into blocks, so nesting shows as nested braces and a block without keys as name{}.
  // Names and values go in unescaped; an expected text stays unambiguous only while the cases keep
  // ";", "=" and braces out of them.
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty()) out += ";";
    out += key.name + (key.block ? "{" + dump(key.keys) + "}" : "=" + key.value);
  }
  return out;
}

TEST(SteamFiles, ReadsWhatSteamAndHandsWriteAndStopsWhereTheTextStopsMakingSense) {
  // Seventy blocks are opened and none is closed, so the leaf sits six levels past the 64 that are
  // kept.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "\"k\" {";
  deep += "\"leaf\" \"x\"";
  // Each pair is a text and the dump expected of it. Beyond the escapes, the rows fix what broken
  // input yields: blocks and strings left open at the end keep what was read, stray closing braces
  // are skipped, a block without a name is dropped with its content, and a name without a value is
  // dropped alone. A condition such as [$WIN32] is skipped and its key kept on every platform.
  const std::pair<std::string, std::string> cases[] = {
      {"\"a\" { \"b\" \"1\" \"c\" { } }", "a{b=1;c{}}"},
      // Backslash escapes as Steam writes Windows paths; an escape it never writes stays.
      {R"("path" "D:\\SteamLibrary" "q" "say \"hi\"\tthere" "odd" "a\qb")",
       "path=D:\\SteamLibrary;q=say \"hi\"\tthere;odd=a\\qb"},
      {"// heading\n\"a\" \"1\" // tail\n\"b\" \"2\" [$WIN32]\n\"c\" \"3\"", "a=1;b=2;c=3"},
      {"bare value\nAppState\n{\ninstalldir Game\n}", "bare=value;AppState{installdir=Game}"},
      {"\"a\" { \"b\" { \"c\" \"1\"", "a{b{c=1}}"},
      {"\"a\" \"unterminated", "a=unterminated"},
      {"} \"a\" \"1\" } } \"b\" \"2\"", "a=1;b=2"},
      {"{ \"lost\" \"1\" } \"a\" \"1\" \"dangling\"", "a=1"},
      {"\"a\" { \"b\" } \"c\" \"1\"", "a{};c=1"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(dump(game::read_steam_keys(text)), expected) << text;

  // Blocks past the 64th level are left out; what follows them is still read.
  auto nested = dump(game::read_steam_keys(deep + "\"after\" \"1\""));
  EXPECT_EQ(nested.find("leaf"), std::string::npos);
  // The outer levels must survive: a reader that gave up on the whole text at the limit would also
  // have no leaf, and would pass the check above.
  EXPECT_EQ(nested.substr(0, 6), "k{k{k{");
}

TEST(SteamFiles, LibraryFoldersInTheCurrentAndTheOlderForm) {
  // The current form has a block per library with a "path" inside; the older one puts the path
  // directly behind the number. Keys that aren't numbers, such as TimeNextStatsReport, have texts
  // too and must not be taken for paths. Libraries with no path or an empty one are left out, and
  // the outer block's name matches in either case.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {R"("libraryfolders" { "0" { "path" "/home/p/.local/share/Steam" "label" "" }
                             "1" { "path" "D:\\Games\\SteamLibrary" }
                             "2" { "label" "no path" } })",
       {"/home/p/.local/share/Steam", "D:\\Games\\SteamLibrary"}},
      {R"("LibraryFolders" { "TimeNextStatsReport" "1581439183" "ContentStatsID" "-8232"
                             "1" "/mnt/games/SteamLibrary" "2" "" })",
       {"/mnt/games/SteamLibrary"}},
      {R"("other" { "0" { "path" "/x" } })", {}},
      {"not a vdf at all", {}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(game::library_folders_in(text), expected) << text;
}

TEST(SteamFiles, AppManifestShowsTheGameInstalledOnlyWithTheFullyInstalledBit) {
  struct Case {
    std::string flags;
    bool installed;
  };
  // The bit is the one worth 4: 6 is 4+2 and 1030 is 1024+4+2, so both count as installed, while 2
  // and 1024 lack it. "4x" must not pass as 4, so the whole text has to be a number.
  for (const auto& c : {Case{"4", true},
                        {"6", true},
                        {"1030", true},
                        {"2", false},
                        {"1024", false},
                        {"4x", false},
                        {"", false}}) {
    auto manifest = game::app_manifest_in("\"AppState\" { \"appid\" \"3164500\" \"StateFlags\" \"" +
                                          c.flags + "\" \"installdir\" \"Schedule I\" }");
    // A manifest comes back whatever the flags say; unreadable flags only make it count as not
    // installed. The assertion stops the test before the lines below would dereference an empty
    // result.
    ASSERT_TRUE(manifest) << c.flags;
    EXPECT_EQ(manifest->installed, c.installed) << c.flags;
    EXPECT_EQ(manifest->install_dir, "Schedule I");
  }
  // Without an AppState block there is no manifest at all: here the name carries a text instead of
  // a block, and below it is absent.
  EXPECT_FALSE(game::app_manifest_in("\"AppState\" \"4\""));
  EXPECT_FALSE(game::app_manifest_in("\"Other\" { }"));
}

// A Steam library's copy of the game: its manifest, its install folder, and its Proton prefix
// with one save folder per Steam ID.
struct FakeSteam {
  // The folder under compatdata is named after the game's app id, the same number as in the
  // manifest's file name that install_game writes.
  static fs::path saves(const fs::path& library) {
    return library /
           "steamapps/compatdata/3164500/pfx/drive_c/users/steamuser/AppData/LocalLow/TVGS/"
           "Schedule I/Saves";
  }
  static void list_libraries(const fs::path& steam, const std::vector<fs::path>& libraries) {
    std::string vdf = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      std::string path;
      // Backslashes are doubled because the reader undoes escapes inside quotes: D:\Games has to
      // stand in the file as D:\\Games to come back unchanged. On Windows the temporary folders'
      // paths need this.
      for (char c : platform::path_text(libraries[i]))
        path += c == '\\' ? "\\\\" : std::string(1, c);
      vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + path + "\"\n\t}\n";
    }
    write_file(steam / "steamapps/libraryfolders.vdf", vdf + "}\n");
  }
  // The default flags mean fully installed; pass "2" for a copy that must not count. The Mods
  // folder isn't made here, so a test can have the game with or without one.
  static void install_game(const fs::path& library, const std::string& flags = "4") {
    write_file(library / "steamapps/appmanifest_3164500.acf",
               "\"AppState\"\n{\n\t\"appid\"\t\t\"3164500\"\n\t\"StateFlags\"\t\t\"" + flags +
                   "\"\n\t\"installdir\"\t\t\"Schedule I\"\n}\n");
    write_file(library / "steamapps/common/Schedule I/Schedule I.exe", "MZ");
  }
  // Makes one slot folder per time, numbered from SaveGame_1 in the order given. An empty list
  // makes a player without saves.
  static void add_player(const fs::path& saves_folder, const std::string& id,
                         std::vector<std::int64_t> slot_times) {
    // Needed for the empty list, where no slot is written that would bring the player's folder
    // along.
    fs::create_directories(saves_folder / id);
    for (std::size_t i = 0; i < slot_times.size(); ++i) {
      auto slot = saves_folder / id / ("SaveGame_" + std::to_string(i + 1));
      write_file(slot / "Money.json", R"({"LifetimeEarnings": 10})");
      // Comes after the file is written, since writing would set the times to now and the order by
      // newest save would no longer be the one asked for.
      test::set_tree_mtime(slot, slot_times[i]);
    }
  }
};

// The tree the first start of a Linux player finds: Steam's own folder lists two libraries, the
// game is installed in the second, whose Proton prefix holds two players' saves; the Flatpak's
// Steam folder lists the second library again.
struct SteamHome {
  // The paths below are built from this member, and the two players' from `games`. Members are
  // initialized in the order they are declared, so keep that order.
  test::IsolatedHome home;
  fs::path steam = home.root() / "home/.local/share/Steam";
  fs::path flatpak = home.root() / "home/.var/app/com.valvesoftware.Steam/.local/share/Steam";
  fs::path games = home.root() / "mnt/games/SteamLibrary";
  fs::path first_player = FakeSteam::saves(games) / "76561198000000001";
  fs::path second_player = FakeSteam::saves(games) / "76561198000000002";
  fs::path mods = games / "steamapps/common/Schedule I/Mods";

  SteamHome() {
    FakeSteam::list_libraries(steam, {steam, games});
    // With `games` in both lists, a library reported twice would show up as doubled saves and mods
    // in the tests that use this tree.
    FakeSteam::list_libraries(flatpak, {flatpak, games});
    // Steam knows the game in its own folder too, but only half installed.
    FakeSteam::install_game(steam, "2");
    FakeSteam::install_game(games);
    fs::create_directories(mods);
    FakeSteam::add_player(FakeSteam::saves(games), "76561198000000001", {older});
    // The player with the higher ID has the newer save, so sorting by name would give the opposite
    // order to sorting by time. The older slot beside it shows that a player's newest slot counts.
    FakeSteam::add_player(FakeSteam::saves(games), "76561198000000002", {older, newer});
    // Neither a Steam ID nor a player's saves.
    fs::create_directories(FakeSteam::saves(games) / "Backups");
    // Named like a Steam ID, so only checking that the entry is a folder keeps it out.
    write_file(FakeSteam::saves(games) / "76561198000000003", "a file, not a folder");
  }
};

TEST(Detect, FindsEachPlayersSavesNewestFirstAndTheModsWhereTheGameIsInstalled) {
  SteamHome tree;
  // No LocalLow folder is given, so the saves can only come from the Proton prefix. The third
  // place exists but is no Steam folder, and must add nothing.
  auto found = game::detect_folders({std::nullopt, {tree.steam, tree.flatpak, tree.home.root()}});
  ASSERT_EQ(found.saves.size(), 2u);
  EXPECT_EQ(found.saves[0].path, tree.second_player);
  EXPECT_EQ(found.saves[0].steam_id, "76561198000000002");
  EXPECT_EQ(found.saves[0].slot_count, 2u);
  EXPECT_EQ(found.saves[0].latest_save, newer);
  EXPECT_EQ(found.saves[0].found_in, game::FoundIn::proton_prefix);
  EXPECT_EQ(found.saves[0].library, tree.games);
  EXPECT_EQ(found.saves[1].path, tree.first_player);
  EXPECT_EQ(found.saves[1].slot_count, 1u);
  EXPECT_EQ(found.saves[1].latest_save, older);
  // One, although two libraries have a manifest for the game: the copy in Steam's own folder has
  // flags 2 and doesn't count as installed.
  ASSERT_EQ(found.mods.size(), 1u);
  EXPECT_EQ(found.mods[0].path, tree.mods);
  EXPECT_EQ(found.mods[0].library, tree.games);
  EXPECT_TRUE(found.mods[0].exists);

  // Every library once, in the order found, however many lists name it.
  EXPECT_EQ(game::steam_libraries({tree.steam, tree.flatpak, tree.home.root() / "missing"}),
            (std::vector<fs::path>{tree.steam, tree.games, tree.flatpak}));
}

TEST(Detect, SavesInWindowsLocalLowAndAModsFolderNotMadeYet) {
  test::TempDir dir;
  auto local_low = dir / "LocalLow";
  auto saves = local_low / "TVGS/Schedule I/Saves";
  // No slots, so this player has no latest save to be sorted by.
  FakeSteam::add_player(saves, "76561198000000009", {});
  FakeSteam::add_player(saves, "offline", {older});
  auto steam = dir / "Steam";
  FakeSteam::install_game(steam);
  auto found = game::detect_folders({local_low, {steam}});
  ASSERT_EQ(found.saves.size(), 2u);
  // A player's folder without saves comes last; one with saves counts even without a Steam ID.
  EXPECT_EQ(found.saves[0].path, saves / "offline");
  EXPECT_EQ(found.saves[0].found_in, game::FoundIn::local_low);
  // Saves from LocalLow belong to no Steam library, so the path stays empty.
  EXPECT_EQ(found.saves[0].library, fs::path());
  EXPECT_EQ(found.saves[1].path, saves / "76561198000000009");
  EXPECT_EQ(found.saves[1].latest_save, std::nullopt);
  ASSERT_EQ(found.mods.size(), 1u);
  // The path is worked out from the manifest's install folder, so it can be offered before the
  // folder is there; `exists` tells the two apart.
  EXPECT_EQ(found.mods[0].path, steam / "steamapps/common/Schedule I/Mods");
  EXPECT_FALSE(found.mods[0].exists);

  // Places that don't exist are passed over without an error. The last one does exist, but it is
  // the steamapps folder itself, and the manifest is looked for in a steamapps folder below the
  // place given.
  auto nothing = game::detect_folders({dir / "none", {dir / "none", dir / "Steam/steamapps"}});
  EXPECT_TRUE(nothing.saves.empty());
  EXPECT_TRUE(nothing.mods.empty());
}

TEST(Detect, TheCommandAnswersTheFoldersOfTheUsersSteamFolders) {
  if (test::on_windows()) GTEST_SKIP() << "Linux's Steam folders; Windows has its own test";
  SteamHome tree;
  // The usual link from Steam's older place leads to the same library.
  fs::create_directories(tree.home.root() / "home/.steam");
  fs::create_directory_symlink(tree.steam, tree.home.root() / "home/.steam/steam");
  // The command takes no places, so it has to find them from the user's home, which the tree's
  // IsolatedHome stands in for.
  auto answer = app::invoke("detect_folders", Json::object());
  ASSERT_TRUE(answer) << answer.error();
  auto games = tree.games.string();
  // Comparing parsed values ignores spacing and the order of keys, but the order of the entries
  // counts and an extra field fails. The paths are pasted in unescaped, which works for Linux
  // paths without quotes or backslashes.
  EXPECT_EQ(*answer, Json::parse(R"({"save": [
      {"path": ")" + tree.second_player.string() +
                                 R"(", "found_in": "proton_prefix",
       "library": ")" + games + R"(", "steam_id": "76561198000000002", "slot_count": 2,
       "latest_save": 1760000000},
      {"path": ")" + tree.first_player.string() +
                                 R"(", "found_in": "proton_prefix",
       "library": ")" + games + R"(", "steam_id": "76561198000000001", "slot_count": 1,
       "latest_save": 1741180020}],
    "mods": [{"path": ")" + tree.mods.string() +
                                 R"(", "found_in": "steam_library",
              "library": ")" + games +
                                 R"(", "exists": true}]})"));
}

TEST(Detect, ConfigDetectPrintsWhatItFoundAndApplySetsTheFirstOfEach) {
  if (test::on_windows()) GTEST_SKIP() << "Linux's Steam folders; Windows has its own test";
  SteamHome tree;
  test::ScopedEnv env;
  // The times are printed in the local zone; without this the expected 08:53 and 13:07 would
  // depend on the machine running the test.
  env.set("TZ", "UTC");
  auto games = tree.games.string();
  auto shown = test::run_cli({"config", "detect"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "Save folders (newest first):\n"
            "  " +
                tree.second_player.string() + "\n" + "    in the Proton prefix of Steam library " +
                games +
                "; Steam ID 76561198000000002, 2 save slots, last saved 09-10-2025 08:53\n"
                "  " +
                tree.first_player.string() + "\n" + "    in the Proton prefix of Steam library " +
                games +
                "; Steam ID 76561198000000001, 1 save slot, last saved 05-03-2025 13:07\n"
                "Mods folders:\n"
                "  " +
                tree.mods.string() + "\n" + "    in Steam library " + games + "\n");
  // Detecting alone must only print: the setting is still null until --apply is given.
  auto config = Json::parse(test::invoke_cli("get_config").out);
  EXPECT_TRUE(config["save_path"].is_null());

  auto applied = test::run_cli({"config", "detect", "--apply"});
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  // The first entry is the player with the newest save, so --apply picks the second player here,
  // not the lower Steam ID.
  EXPECT_NE(applied.out.find("Set save_path to " + tree.second_player.string() + "\n"),
            std::string::npos);
  EXPECT_NE(applied.out.find("Set mods_path to " + tree.mods.string() + "\n"), std::string::npos);
  // Folders that were just detected must not bring up the warnings that `config set` prints for
  // wrong ones.
  EXPECT_EQ(applied.err, "");
  config = Json::parse(test::invoke_cli("get_config").out);
  EXPECT_EQ(config["save_path"], tree.second_player.string());
  EXPECT_EQ(config["mods_path"], tree.mods.string());
}

TEST(Detect, WithNothingToFindDetectSaysSoAndStatusSaysWhatToDo) {
  // Windows' places are the registry's and the known folder's, which tests beside it may set.
  if (test::on_windows()) GTEST_SKIP() << "quindle-cli's own tests run on Linux";
  test::IsolatedHome home;
  auto shown = test::run_cli({"config", "detect"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "Save folders (newest first): none\nMods folders: none\n");
  auto applied = test::run_cli({"config", "detect", "--apply"});
  // Finding nothing is a normal answer when only looking, with exit code 0, but a failure when
  // asked to set something.
  EXPECT_EQ(applied.exit_code, 1);
  EXPECT_EQ(applied.err, "Nothing found to set\n");

  // The first element names its type so that the compiler can deduce the list's; plain braces
  // alone would not tell it.
  for (std::vector<std::string> status :
       {std::vector<std::string>{"status"}, {"status", "--json"}}) {
    auto output = test::run_cli(status);
    EXPECT_EQ(output.exit_code, 1);
    // With --json too, the message goes to standard error only, so a script reading the output
    // gets nothing rather than text that isn't JSON.
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "No folders set \u2013 run `quindle-cli config detect`\n");
  }
  // An empty text is not a folder either; one folder set is enough to show the table.
  EXPECT_EQ(test::run_cli({"config", "set", "save_path", ""}).exit_code, 0);
  // Setting the empty text succeeded, yet status still answers as if no folder were set.
  EXPECT_EQ(test::run_cli({"status"}).exit_code, 1);
  EXPECT_EQ(
      test::run_cli({"config", "set", "mods_path", (home.root() / "Mods").string()}).exit_code, 0);
  // The Mods folder was never created: status asks whether a folder is set, not whether it is
  // there.
  EXPECT_EQ(test::run_cli({"status"}).exit_code, 0);
}

TEST(SettingsWarnings, SaveAndModsFoldersThatLookWrongAreSavedWithAWarning) {
  test::IsolatedHome home;
  auto root = home.root();
  auto saves = root / "Saves";
  FakeSteam::add_player(saves, "76561198000000001", {older});
  // The second player has the newer save, which makes it the one the warning suggests.
  FakeSteam::add_player(saves, "76561198000000002", {newer});
  auto player = saves / "76561198000000002";
  write_file(root / "other/notes.txt", "x");
  fs::create_directories(root / "empty");
  // A folder holding only our own staging leftovers counts as empty, so it brings no warning about
  // other things in it.
  fs::create_directories(root / "staged/.quindle-staging-1");
  auto game = root / "common/Schedule I";
  write_file(game / "Schedule I.exe", "MZ");
  fs::create_directories(game / "Mods");
  // The game's data folder alone, without Schedule I.exe, is enough to recognise the game's folder
  // beside Mods.
  write_file(root / "data-only/Schedule I_Data/globalgamemanagers", "x");
  fs::create_directories(root / "data-only/Mods");
  auto missing = [](const std::string& what, const fs::path& path) {
    return "The " + what + " " + path.string() + " does not exist";
  };

  const std::string above =
      "This looks like the folder above your save folder \u2013 pick " + player.string();
  const std::string no_slots =
      "The save folder holds no SaveGame_ folders but other things \u2013 pick the folder named "
      "after your Steam ID inside the game's Saves folder";
  // Where the folder lies and what it is called are judged before whether it exists. Neither
  // Plugins beside the game nor Mods in the root was created, and both get this text; "does not
  // exist" is left for a Mods folder missing from its right place.
  const std::string not_mods =
      "The mods folder is not the Mods folder next to the game \u2013 pick the Mods folder "
      "beside Schedule I.exe";
  // The settings are Json so that a row can tell null, not set, from an empty text. Both are
  // accepted without a warning.
  struct Case {
    Json save;
    Json mods;
    std::vector<std::string> warnings;
  };
  // When both folders are wrong, the save folder's warning comes first. A slash at the end of the
  // mods path must not hide its name.
  const Case cases[] = {
      {nullptr, nullptr, {}},
      {"", "", {}},
      {player.string(), (game / "Mods").string(), {}},
      {saves.string(), nullptr, {above}},
      {(root / "other").string(), nullptr, {no_slots}},
      {(root / "empty").string(), nullptr, {}},
      {(root / "staged").string(), nullptr, {}},
      {(root / "missing").string(), nullptr, {missing("save folder", root / "missing")}},
      // Windows finds the Mods folder by either case.
      {nullptr, (game / "mods").string(),
       test::on_windows() ? std::vector<std::string>{}
                          : std::vector<std::string>{missing("mods folder", game / "mods")}},
      {nullptr, (game / "Mods").string() + "/", {}},
      {nullptr, (root / "data-only/Mods").string(), {}},
      {nullptr, (game / "Plugins").string(), {not_mods}},
      {nullptr, (root / "Mods").string(), {not_mods}},
      {saves.string(), (root / "Mods").string(), {above, not_mods}},
  };
  for (const auto& c : cases) {
    Json config = {{"save_path", c.save}, {"mods_path", c.mods}};
    // Each round overwrites the settings of the one before, so the rows don't depend on each
    // other.
    auto answer = app::invoke("set_config", {{"config", config}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"warnings", c.warnings}})) << config.dump();
    // Saved all the same.
    EXPECT_EQ((*app::invoke("get_config", Json::object()))["save_path"], c.save);
  }
}

TEST(SettingsWarnings, ConfigSetPrintsThemOnStandardErrorAndSavesAllTheSame) {
  if (test::on_windows()) GTEST_SKIP() << "quindle-cli's own tests run on Linux";
  test::IsolatedHome home;
  FakeSteam::add_player(home.root() / "Saves", "76561198000000001", {older});
  auto set = test::run_cli({"config", "set", "save_path", (home.root() / "Saves").string()});
  EXPECT_EQ(set.exit_code, 0);
  // Standard output stays empty and the exit code is 0: a warning is not a failure, and the
  // setting is stored as given, not replaced by the suggested folder.
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(set.err, "This looks like the folder above your save folder \u2013 pick " +
                         (home.root() / "Saves/76561198000000001").string() + "\n");
  EXPECT_EQ(Json::parse(test::invoke_cli("get_config").out)["save_path"],
            (home.root() / "Saves").string());
}

TEST(SettingsWarnings, ConfigSetWarnsOnlyAboutTheSettingItSet) {
  if (test::on_windows()) GTEST_SKIP() << "quindle-cli's own tests run on Linux";
  test::IsolatedHome home;
  auto saves = home.root() / "Saves";
  FakeSteam::add_player(saves, "76561198000000001", {older});
  auto mods = home.root() / "Mods";
  fs::create_directories(mods);
  const std::string above = "This looks like the folder above your save folder \u2013 pick " +
                            (saves / "76561198000000001").string();
  const std::string not_mods =
      "The mods folder is not the Mods folder next to the game \u2013 pick the Mods folder "
      "beside Schedule I.exe";

  // Each command after the first leaves the wrong mods folder set: it was told once.
  struct Step {
    std::vector<std::string> command;
    std::string err;
  };
  // The order matters, since the settings carry over from step to step. When save_path is set, the
  // mods folder is still wrong but isn't mentioned. The last step sets the same wrong value again
  // and is warned again: what counts is which setting the command names, not whether its value
  // changed.
  const Step steps[] = {
      {{"config", "set", "mods_path", mods.string()}, not_mods + "\n"},
      {{"config", "set", "cloud_path", (home.root() / "Cloud").string()}, ""},
      {{"config", "set", "player_name", "Ann"}, ""},
      {{"config", "set", "save_path", saves.string()}, above + "\n"},
      {{"config", "unset", "cloud_path"}, ""},
      {{"config", "set", "mods_path", mods.string()}, not_mods + "\n"},
  };
  for (const auto& step : steps) {
    auto run = test::run_cli(step.command);
    EXPECT_EQ(run.exit_code, 0) << step.command[2];
    EXPECT_EQ(run.err, step.err) << step.command[2];
  }

  // The window's call names the settings to warn about; without them, it hears of every one.
  Json config = {{"save_path", saves.string()}, {"mods_path", mods.string()}};
  // Null means no filter and an empty list means no warnings at all. Braces around a single text
  // make a Json array of one, so Json{"mods_path"} is a list of names.
  for (auto [only, warnings] : {std::pair{Json(nullptr), Json{above, not_mods}},
                                {Json{"mods_path"}, Json{not_mods}},
                                {Json{"cloud_path", "save_path"}, Json{above}},
                                {Json::array(), Json::array()}}) {
    auto answer = app::invoke("set_config", {{"config", config}, {"warnings_for", only}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"warnings", warnings}})) << only.dump();
  }
  // Round brackets make the second value a plain text instead of a list, which is refused. An
  // unknown name is refused as well, not ignored.
  for (auto [only, reason] :
       {std::pair{Json{"mods"}, "unknown setting `mods`"},
        {Json("mods_path"), "invalid type: string \"mods_path\", expected a sequence"}}) {
    // Both settings are null here, so a call that saved before checking `warnings_for` would clear
    // save_path and fail the last check.
    Json other = {{"save_path", nullptr}, {"mods_path", nullptr}};
    EXPECT_EQ(app::invoke("set_config", {{"config", other}, {"warnings_for", only}}),
              Result<Json>(fail("invalid args `warnings_for` for command `set_config`: " +
                                std::string(reason))));
  }
  // A refused call saved nothing.
  EXPECT_EQ((*app::invoke("get_config", Json::object()))["save_path"], saves.string());
}

}  // namespace
}  // namespace quindle
