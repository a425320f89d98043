/*
 * These tests drive fetches, uploads and status queries of a save folder and a mods folder against
 * a cloud folder, and check both the answer text and the files left on disk. Each test builds a
 * fresh isolated user, writes small trees with chosen dates, and runs a command through the CLI
 * or, where it needs a progress object or its own time-out, by a direct call. Snapshots taken
 * before a command are compared with the trees after it, so a refusal, failed copy or stop has to
 * leave its destination as it was. Dates are set explicitly because a fetch decides by them, and
 * setting them has to come after the files are written.
 */
#include "sync/sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/json_records.h"
#include "app/operations.h"
#include "folders/paths.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "folders/user_lock.h"
#include "game/save_fix_up.h"
#include "platform/path_text.h"
#include "record/sync_state.h"
#include "settings/settings.h"
#include "support/cli.h"
#include "support/os.h"
#include "support/recording_progress.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"
#include "sync/status.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using test::invoke_cli;
using test::names_with_prefix;
using test::read_file;
using test::set_tree_mtime;
using test::snapshot;
using test::write_file;

// Whole seconds since 1970, which the tests shift by 60 or so to make one side newer. The expected
// JSON of the status test spells the number out as 1700000000 and 1700000001, so a change here has
// to be made there too.
constexpr std::int64_t base = 1'700'000'000;
// The whole answer of a successful fetch that replaced neither folder, including one with force
// set while the local save is the newer side.
constexpr auto nothing_new = "Nothing new to fetch – you already have the latest version.";

// An isolated user with a save folder, a mods folder and a cloud folder, all set in the settings.
struct Game {
  // This has to stay the first member: the three paths below are initialised from its root, and
  // members are built in the order they are declared.
  test::IsolatedHome home;
  fs::path save = home.root() / "game/Saves";
  fs::path mods = home.root() / "game/Mods";
  fs::path cloud = home.root() / "Drive/Quindle";

  // The drive the cloud folder lives on is there, as a mirrored drive is once set up.
  Game() {
    // Just the parent is made. The save, mods and cloud folders stay absent until a test builds
    // them, so tests check that a folder exists before they take its snapshot.
    fs::create_directories(cloud.parent_path());
    configure(all_paths());
  }
  // Leaves the Supabase fields unset, which selects the cloud folder. Tests take this as a
  // starting point, change a field or more and hand the result to configure.
  SyncConfig all_paths() const {
    SyncConfig config;
    config.save_path = save.string();
    config.mods_path = mods.string();
    config.cloud_path = cloud.string();
    return config;
  }
  void configure(const SyncConfig& config) const {
    auto saved = save_config(config);
    // A non-fatal failure, so the test is marked as failed but goes on with the settings file as
    // it stands.
    if (!saved) ADD_FAILURE() << saved.error();
  }
  // A save with one slot and a mods folder, every entry dated at the given time.
  static void make_save(const fs::path& root, const std::string& money, std::int64_t seconds,
                        long nanoseconds = 0) {
    // Three files in all, and the stop test counts on that: its stop after 3 files is a stop after
    // the last one. Files already under the root under other names are kept, so a second call
    // changes the money and the dates but removes nothing.
    write_file(root / "SaveGame_1/Money.json", money);
    write_file(root / "SaveGame_1/Players/0/Inventory.json", "[]");
    write_file(root / "Settings.json", "{}");
    // The dates come last because writing a file gives it the current time, which would be later
    // than the chosen dates and decide the comparison.
    set_tree_mtime(root, seconds, nanoseconds);
  }
  // Only the DLL takes the given content; the configuration file is the same in each tree. The two
  // top folders, Mods and UserData, let a test change one while the other is being synced.
  static void make_mods(const fs::path& root, const std::string& content, std::int64_t seconds,
                        long nanoseconds = 0) {
    write_file(root / "Mods/Example.dll", content);
    write_file(root / "UserData/Example.cfg", "cfg");
    set_tree_mtime(root, seconds, nanoseconds);
  }
  // Staging folders are made beside the folder being replaced. The save and mods folders share one
  // parent, and the two cloud subfolders share the cloud folder, so looking in these two places
  // covers all four destinations.
  std::vector<std::string> leftovers() const {
    auto names = names_with_prefix(save.parent_path(), folders::staging_prefix);
    for (const auto& name : names_with_prefix(cloud, folders::staging_prefix))
      names.push_back(name);
    return names;
  }
};

// The exit code tells which kind of text is held: at 0 it is the message from the JSON answer,
// otherwise it is what the command wrote as its error.
struct Outcome {
  int exit_code;
  std::string text;  // the message of the answer, or the error
};

// Runs a command through the CLI and reduces its output to one text that a test can compare
// exactly.
Outcome run(const std::string& command, const std::string& args = "") {
  auto output = invoke_cli(command, args);
  if (output.exit_code != 0) {
    auto text = output.err;
    // Drops the one line end that closes the error output, so the expected errors can be written
    // without it.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return {output.exit_code, text};
  }
  // The ordered variant keeps the keys as they were printed, which is what lets the next check
  // require that "ok" comes first; the plain json type would sort them.
  auto answer = nlohmann::ordered_json::parse(output.out, nullptr, false);
  EXPECT_EQ(answer.begin().key(), "ok");
  EXPECT_EQ(answer["ok"], true);
  // An answer without a message gives an empty text instead of an exception.
  return {0, answer.value("message", std::string())};
}

// A fetched save is the cloud save plus one record that the fetch adds to the slot. The record is
// checked by itself, then taken out of the local snapshot, and the rest has to equal the cloud
// copy.
void expect_fetched_save(const Game& game) {
  auto expected = snapshot(game.cloud / "Save");
  auto actual = snapshot(game.save);
  ASSERT_EQ(actual.count("SaveGame_1/Variables/HasExitedRV.json"), 1u);
  EXPECT_EQ(read_file(game.save / "SaveGame_1/Variables/HasExitedRV.json"), game::exited_rv_record);
  actual.erase("SaveGame_1/Variables/HasExitedRV.json");
  // The snapshot lists folders as well as files, and the cloud save has no Variables folder, so
  // the folder made for the record has to go too before the comparison.
  actual.erase("SaveGame_1/Variables");
  EXPECT_EQ(actual, expected);
}

// Each row builds the two sides, fetches, and names which folders should have been replaced. A
// folder that was not to be fetched is compared with its own earlier snapshot.
TEST(CloudFetch, CopiesDownOnlyWhatIsNewer) {
  struct Case {
    const char* name;
    std::function<void(Game&)> build;
    std::string args;
    std::string message;
    bool save_fetched;
    bool mods_fetched;
  };
  const Case cases[] = {
      {"an empty cloud folder", [](Game& g) { fs::create_directories(g.cloud); }, "", nothing_new,
       false, false},
      {"no local save yet", [](Game& g) { Game::make_save(g.cloud / "Save", "cloud", base); }, "",
       "Save fetched from cloud.", true, false},
      {"both newer, stale local files go",
       [](Game& g) {
         Game::make_save(g.save, "local", base);
         write_file(g.save / "SaveGame_9/Only.json", "local only");
         // The extra slot was just written with the current time. Without setting the dates again
         // the local save would be newer than the cloud's base + 60 and nothing would be fetched.
         set_tree_mtime(g.save, base);
         Game::make_mods(g.mods, "local", base);
         Game::make_save(g.cloud / "Save", "cloud", base + 60);
         Game::make_mods(g.cloud / "Mods", "cloud", base + 60);
       },
       "{}", "Save fetched from cloud. Mods fetched from cloud.", true, true},
      {"equal latest times",
       [](Game& g) {
         // Equal down to the nanosecond is not newer, so the differing content "cloud" must stay
         // where it is.
         Game::make_save(g.save, "local", base, 5);
         Game::make_save(g.cloud / "Save", "cloud", base, 5);
       },
       "", nothing_new, false, false},
      {"newer by one nanosecond",
       [](Game& g) {
         // NTFS keeps times in steps of 100 ns.
         long step = test::on_windows() ? 100 : 1;
         // The sides are 5 and 6 ns past the second, or 500 and 600 ns on Windows, so the smallest
         // step the file system keeps is enough for a fetch. The status test below compares whole
         // seconds instead.
         Game::make_save(g.save, "local", base, 5 * step);
         Game::make_save(g.cloud / "Save", "cloud", base, 6 * step);
       },
       R"({"target":"save"})", "Save fetched from cloud.", true, false},
      {"only the mods are newer",
       [](Game& g) {
         // The save is newer here and the mods are newer in the cloud, so one fetch has to decide
         // for each folder separately. The null arguments count as not given, which means both
         // folders and no force.
         Game::make_save(g.save, "local", base + 60);
         Game::make_save(g.cloud / "Save", "cloud", base);
         Game::make_mods(g.mods, "local", base);
         Game::make_mods(g.cloud / "Mods", "cloud", base + 60);
       },
       R"({"target":null,"force":null})", "Mods fetched from cloud.", false, true},
      {"target mods leaves a newer save alone",
       [](Game& g) {
         // The cloud save is newer too, and would be fetched if the target did not leave it out.
         Game::make_save(g.cloud / "Save", "cloud", base + 60);
         Game::make_mods(g.cloud / "Mods", "cloud", base + 60);
       },
       R"({"target":"mods","force":true})", "Mods fetched from cloud.", false, true},
      {"force changes nothing",
       [](Game& g) {
         // The local save is 60 seconds newer, and force does not make the fetch overwrite it with
         // the older cloud copy.
         Game::make_save(g.save, "local", base + 60);
         Game::make_save(g.cloud / "Save", "cloud", base);
       },
       R"({"force":true})", nothing_new, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    c.build(game);
    // An absent folder counts as an empty snapshot. If a fetch then wrongly creates that folder
    // with files in it, the comparison below finds them and fails.
    auto save_before = fs::exists(game.save) ? snapshot(game.save) : test::Snapshot{};
    auto mods_before = fs::exists(game.mods) ? snapshot(game.mods) : test::Snapshot{};
    auto outcome = run("do_sync_pull", c.args);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.text;
    EXPECT_EQ(outcome.text, c.message);
    if (c.save_fetched) {
      expect_fetched_save(game);
    } else if (fs::exists(game.save)) {
      EXPECT_EQ(snapshot(game.save), save_before);
    }
    if (c.mods_fetched) {
      EXPECT_EQ(snapshot(game.mods), snapshot(game.cloud / "Mods"));
    } else if (fs::exists(game.mods)) {
      EXPECT_EQ(snapshot(game.mods), mods_before);
    }
    EXPECT_TRUE(game.leftovers().empty());
  }
}

// An upload does not compare times: it replaces the cloud copy of each targeted folder that exists
// locally, even when the cloud copy is the newer one.
TEST(CloudUpload, ReplacesTheCloudCopies) {
  struct Case {
    const char* name;
    std::function<void(Game&)> build;
    std::string args;
    std::string message;
    bool save_uploaded;
    bool mods_uploaded;
  };
  const Case cases[] = {
      {"no local folders", [](Game&) {}, "", "No local folders to upload.", false, false},
      {"both folders",
       [](Game& g) {
         Game::make_save(g.save, "local", base);
         Game::make_mods(g.mods, "local", base);
         // Dated 60 seconds after the local save, so this row fails if an upload ever starts to
         // skip newer cloud copies.
         Game::make_save(g.cloud / "Save", "newer cloud", base + 60);
         // A slot that exists only in the cloud. It has to be gone afterwards, because an upload
         // replaces the tree and does not merge into it.
         write_file(g.cloud / "Save/SaveGame_7/Stale.json", "stale");
       },
       "", "Save uploaded to cloud. Mods uploaded to cloud.", true, true},
      {"one folder, force ignored",
       [](Game& g) {
         // Both local folders exist, but the target names the mods, so the cloud save must keep
         // its own content.
         Game::make_save(g.save, "local", base);
         Game::make_mods(g.mods, "local", base);
         Game::make_save(g.cloud / "Save", "cloud", base + 60);
       },
       R"({"target":"mods","force":true})", "Mods uploaded to cloud.", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    c.build(game);
    // Where the cloud has no Save folder yet this is empty, so the row without local folders
    // requires that the folder made by the upload has nothing in it.
    auto cloud_save_before =
        fs::exists(game.cloud / "Save") ? snapshot(game.cloud / "Save") : test::Snapshot{};
    auto outcome = run("do_sync_push", c.args);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.text;
    EXPECT_EQ(outcome.text, c.message);
    // Both cloud subfolders exist after every upload, whatever the target.
    ASSERT_TRUE(fs::is_directory(game.cloud / "Save"));
    ASSERT_TRUE(fs::is_directory(game.cloud / "Mods"));
    if (c.save_uploaded)
      EXPECT_EQ(snapshot(game.cloud / "Save"), snapshot(game.save));
    else
      EXPECT_EQ(snapshot(game.cloud / "Save"), cloud_save_before);
    if (c.mods_uploaded) {
      EXPECT_EQ(snapshot(game.cloud / "Mods"), snapshot(game.mods));
    }
    EXPECT_TRUE(game.leftovers().empty());
  }
}

// Each row pairs bad settings or arguments with the exact error. The snapshot covers the user's
// whole tree, so a stray staging folder or a changed settings file fails the row as well as a
// changed save.
TEST(CloudSync, RefusesBeforeTouchingAnything) {
  if (test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  struct Case {
    const char* name;
    std::function<SyncConfig(Game&)> configure;
    std::string command;
    std::string args;
    std::string error;
  };
  // Builds a settings function that clears one field, named by a pointer to member. The inner
  // function holds that pointer by value because it runs long after this call has returned.
  auto without = [](std::optional<std::string> SyncConfig::*field) {
    return [field](Game& g) {
      auto config = g.all_paths();
      config.*field = std::nullopt;
      return config;
    };
  };
  const Case cases[] = {
      {"no save path", without(&SyncConfig::save_path), "do_sync_pull", "", "Save path is not set"},
      {"no mods path for a save-only upload", without(&SyncConfig::mods_path), "do_sync_push",
       R"({"target":"save"})", "Mods path is not set"},
      {"no cloud path", without(&SyncConfig::cloud_path), "do_sync_pull", "",
       "Cloud path is not set"},
      {"an incomplete Supabase setting is cloud-folder mode",
       [](Game& g) {
         // Two of the three Supabase fields are set, which does not switch to Supabase. With the
         // cloud path cleared as well, the error names the missing field and does not just say
         // that the cloud path is not set.
         auto config = g.all_paths();
         config.cloud_path = std::nullopt;
         config.supabase_url = "https://x.supabase.co";
         config.supabase_key = "key";
         return config;
       },
       "do_sync_push", "",
       "Supabase is only half set up: the bucket name is not set \u2013 fill in all three, or set "
       "a cloud folder instead"},
      {"a complete Supabase setting, even with an empty text",
       [](Game& g) {
         // An empty text still counts as set, so all three fields are there and Supabase is used
         // although a cloud path is also set. The refusal then comes from building the request
         // address, which has no scheme.
         auto config = g.all_paths();
         config.supabase_url = "";
         config.supabase_key = "key";
         config.bucket_name = "saves";
         return config;
       },
       "do_sync_pull", "", "builder error for url (/storage/v1/object/list/saves): Bad scheme"},
      {"a target with a capital", [](Game& g) { return g.all_paths(); }, "do_sync_pull",
       R"({"target":"Save"})",
       "invalid args `target` for command `do_sync_pull`: unknown variant `Save`, expected one "
       "of `save`, `mods`, `both`"},
      {"force as a string", [](Game& g) { return g.all_paths(); }, "do_sync_push",
       R"({"force":"true"})",
       "invalid args `force` for command `do_sync_push`: invalid type: string \"true\", "
       "expected a boolean"},
      {"the cloud folder inside the save folder",
       [](Game& g) {
         // The cloud folder itself is not what is compared but its Save subfolder, so the error
         // names {save}/Drive/Save.
         auto config = g.all_paths();
         config.cloud_path = (g.save / "Drive").string();
         return config;
       },
       "do_sync_pull", "",
       "Folders overlap: the save folder {save} and the cloud Save folder {save}/Drive/Save are "
       "the same folder or one is inside the other"},
      {"the mods folder is the cloud Mods folder through a link",
       [](Game& g) {
         // The mods path goes through a link and ends in a slash, yet it is the cloud's own Mods
         // folder. Both have to be resolved before they are compared, and that has to work
         // although the Mods folder does not exist yet.
         fs::create_directories(g.home.root() / "Drive");
         fs::create_symlink(g.cloud, g.home.root() / "Drive/Link");
         auto config = g.all_paths();
         config.mods_path = (g.home.root() / "Drive/Link/Mods/").string();
         return config;
       },
       "do_sync_push", "",
       "Folders overlap: the mods folder {cloud}/Mods and the cloud Mods folder {cloud}/Mods are "
       "the same folder or one is inside the other"},
      {"the mods folder inside the save folder",
       [](Game& g) {
         auto config = g.all_paths();
         // The upload is asked for the save alone, but the overlap is still refused, as replacing
         // the save folder would take the mods inside it along.
         config.mods_path = (g.save / "Mods").string();
         return config;
       },
       "do_sync_push", R"({"target":"save"})",
       "Folders overlap: the save folder {save} and the mods folder {save}/Mods are the same "
       "folder or one is inside the other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    // Both saves are made before the settings are changed, because fs::canonical below fails on a
    // path that does not exist.
    Game::make_save(game.save, "local", base);
    Game::make_save(game.cloud / "Save", "cloud", base + 60);
    game.configure(c.configure(game));
    // Taken after the row's settings, and any link it needs, have been written, so the comparison
    // sees just what the command does.
    auto before = snapshot(game.home.root());
    auto outcome = run(c.command, c.args);
    EXPECT_EQ(outcome.exit_code, 1);
    // The user's lock file, made by the first command that takes the lock, holds nothing.
    auto after = snapshot(game.home.root());
    after.erase("data/Quindle/sync.lock");
    auto error = c.error;
    // Puts the resolved paths in place of the placeholders. The inner loop repeats until none is
    // left because a text can hold one twice, as the cloud-inside-save error does with {save}.
    for (auto [name, path] : {std::pair{"{save}", fs::canonical(game.save).string()},
                              std::pair{"{cloud}", fs::canonical(game.cloud).string()}})
      for (auto at = error.find(name); at != std::string::npos; at = error.find(name))
        error.replace(at, std::string(name).size(), path);
    EXPECT_EQ(outcome.text, error);
    EXPECT_EQ(after, before);
  }
}

// Folders that must never be replaced are refused at two points: when settings are stored through
// set_config, and again when a fetch or upload reads settings that got into the file another way.
TEST(CloudSync, NeverReplacesQuindlesOwnFoldersTheHomeFolderOrARoot) {
  struct Case {
    const char* name;
    std::optional<std::string> SyncConfig::*field;
    std::function<fs::path(Game&)> folder;
    std::string error;  // after the folder's own path
  };
  // The resolved path of Quindle's data or settings folder as the errors show it. The folder has
  // to exist by the time this is called, so the loop below creates both first.
  auto own = [](Game& g, const char* which) {
    return fs::canonical(std::string(which) == "data" ? g.home.data_home() : g.home.config_home()) /
           "Quindle";
  };
  const Case cases[] = {
      {"the save folder holds the data folder", &SyncConfig::save_path,
       [](Game& g) { return g.home.data_home(); }, "contains Quindle's own data folder {data}"},
      {"the mods folder inside the data folder", &SyncConfig::mods_path,
       [](Game& g) { return g.home.data_home() / "Quindle/restore"; },
       "lies inside Quindle's own data folder {data}"},
      {"the save folder is the settings folder", &SyncConfig::save_path,
       [](Game& g) { return g.home.config_home() / "Quindle"; },
       "is Quindle's own settings folder {config}"},
      {"the cloud folder is the home folder", &SyncConfig::cloud_path,
       [](Game& g) { return g.home.root() / "home"; }, "is your home folder"},
      {"the save folder is a root", &SyncConfig::save_path,
       [](Game& g) { return g.home.root().root_path(); }, "is the root of a file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    fs::create_directories(game.home.root() / "home");
    for (auto folder : {game.home.data_home(), game.home.config_home()})
      fs::create_directories(folder / "Quindle");
    Game::make_save(game.save, "local", base);
    Game::make_save(game.cloud / "Save", "cloud", base + 60);
    auto folder = c.folder(game);
    auto config = game.all_paths();
    // Only the row's field changes; the other two paths stay valid, so the refusal can be put down
    // to this folder alone.
    config.*c.field = folder.string();
    auto error = c.error;
    // One replacement for each placeholder is enough, since no error here names the same one
    // twice.
    for (auto [name, path] :
         {std::pair{"{data}", own(game, "data")}, std::pair{"{config}", own(game, "config")}})
      if (auto at = error.find(name); at != std::string::npos)
        error.replace(at, std::string(name).size(), platform::path_text(path));
    // The error opens with the role of the folder, which follows from the settings field that the
    // row changes.
    auto what = c.field == &SyncConfig::save_path   ? "The save folder "
                : c.field == &SyncConfig::mods_path ? "The mods folder "
                                                    : "The cloud folder ";
    // The error shows the folder in its resolved form, which can differ from the text in the
    // settings when part of the path is a link.
    error = what + platform::path_text(platform::resolved_path(folder)) + " " + error +
            " \u2013 choose another folder";

    // Kept to show that a refused set_config leaves the settings file as it was.
    auto stored = test::read_file(game.home.settings_file());
    auto refused = app::invoke("set_config", {{"config", app::config_to_json(config)}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), error);
    EXPECT_EQ(test::read_file(game.home.settings_file()), stored);
    // Settings written some other way are refused by every command that would replace a folder.
    game.configure(config);
    // The game folder alone is compared. The commands may create their lock file under the data
    // folder, which lies outside it.
    auto before = snapshot(game.home.root() / "game");
    for (const char* command : {"do_sync_pull", "do_sync_push"}) {
      auto outcome = run(command);
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_EQ(outcome.text, error);
    }
    EXPECT_EQ(snapshot(game.home.root() / "game"), before);
    EXPECT_TRUE(fs::is_directory(game.home.data_home() / "Quindle"));
  }
}

// The save's two sides for a fetch (cloud to local) or an upload: source, then the older
// destination.
std::pair<fs::path, fs::path> save_copy_sides(const Game& game, bool fetch) {
  auto source = fetch ? game.cloud / "Save" : game.save;
  auto destination = fetch ? game.save : game.cloud / "Save";
  // The destination is dated base and the source base + 60, so a fetch sees something newer and
  // really starts to copy. The texts "kept" and "new" tell the two trees apart afterwards.
  Game::make_save(destination, "kept", base);
  Game::make_save(source, "new", base + 60);
  return {source, destination};
}

// A copy that fails partway must not show in the destination: the new tree is staged first, and
// the staging folder is removed when the copy gives up.
TEST(CloudSync, AFailedCopyLeavesTheDestinationByteForByte) {
  if (test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  struct Case {
    const char* name;
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"fetch", "do_sync_pull", "No such file or directory (os error 2)"},
      {"upload", "do_sync_push", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    auto [source, destination] = save_copy_sides(game, c.command == "do_sync_pull");
    write_file(source / "SaveGame_1/zz/after.json", "after");
    // The link points at a name that does not exist beside it. The copy follows links, so reading
    // this one fails with "No such file", after the source has already passed the checks made
    // before copying.
    fs::create_symlink("missing", source / "SaveGame_1/zz/dangling.json");
    auto before = snapshot(destination);
    auto outcome = run(c.command, R"({"target":"save"})");
    EXPECT_EQ(outcome.exit_code, 1);
    // The text names the file it concerns.
    EXPECT_EQ(outcome.text, (source / "SaveGame_1/zz/dangling.json").string() + ": " + c.error);
    EXPECT_EQ(snapshot(destination), before);
    EXPECT_TRUE(game.leftovers().empty());
  }
}

// A stop is honoured up to the last copied file: with 3 of 3 files copied, the replacement has
// still not been made and must not follow.
TEST(CloudSync, AStopDuringTheCopyLeavesTheDestinationByteForByte) {
  struct Case {
    const char* name;
    std::string command;
    std::size_t stop_after;  // files copied before the stop
    std::string answer;
  };
  const Case cases[] = {
      {"fetch, first file", "do_sync_pull", 1, "Fetch cancelled."},
      {"fetch, last file", "do_sync_pull", 3, "Fetch cancelled."},
      {"upload, first file", "do_sync_push", 1, "Upload cancelled."},
      {"upload, last file", "do_sync_push", 3, "Upload cancelled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    auto [source, destination] = save_copy_sides(game, c.command == "do_sync_pull");
    auto before = snapshot(destination);
    // Asks for the stop once it has received the given number of reports. The command is called
    // directly and not through the CLI so that this object can be passed in.
    test::RecordingProgress stopping(c.stop_after);
    EXPECT_EQ(app::invoke(c.command, {{"target", "save"}}, stopping),
              Result<app::Json>(fail(c.answer)));
    // Exactly as many reports as the stop allowed shows that no further file was copied after it.
    // It is a fatal check because the lines below read the last report, which an empty list does
    // not have.
    ASSERT_EQ(stopping.steps().size(), c.stop_after);
    EXPECT_EQ(stopping.steps().back().phase, ProgressPhase::copy);
    EXPECT_EQ(stopping.steps().back().files_done, c.stop_after);
    EXPECT_EQ(snapshot(destination), before);
    EXPECT_TRUE(game.leftovers().empty());
  }
}

TEST(CloudSync, AFriendsUploadLandingDuringAFetchReplacesNothing) {
  Game game;
  Game::make_mods(game.mods, "local", base);
  Game::make_mods(game.cloud / "Mods", "first", base + 60);
  auto before = snapshot(game.mods);
  // A friend's upload lands while the fetch copies: every file changes, so the copy holds at
  // least the one copied before it changed as it was.
  test::ActsAtFirstReport upload(
      [&] { Game::make_mods(game.cloud / "Mods", "second", base + 120); });
  // The callback runs at the fetch's first progress report, when part of the old cloud copy has
  // been staged and the rest has not, so the staged tree matches neither upload.
  auto fetched = app::invoke("do_sync_pull", {{"target", "mods"}}, upload);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "The cloud copy changed while it was fetched \u2013 try again");
  EXPECT_EQ(snapshot(game.mods), before);
  // A refused fetch leaves no trace of a sync: no record for the mods, which later commands would
  // compare against, and below no restore point, as nothing was replaced.
  EXPECT_FALSE(record::load_sync_record().mods);
  auto points = app::invoke("list_restore_points", app::Json::object());
  ASSERT_TRUE(points);
  EXPECT_TRUE(points->empty());
  // Tried again, the fetch brings the friend's upload whole.
  fetched = app::invoke("do_sync_pull", {{"target", "mods"}});
  // The cloud copy is now dated base + 120 against the local base, so the same command finds it
  // newer and fetches it without any repair in between.
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ((*fetched)["message"], "Mods fetched from cloud.");
  EXPECT_EQ(snapshot(game.mods), snapshot(game.cloud / "Mods"));
}

// Where a sync replaces only the folder that changed, a change elsewhere while it copies (a
// friend's upload landing, the game writing) still stops it with nothing replaced.
TEST(CloudSync, AChangeOutsideTheOneFolderASyncReplacesStopsIt) {
  struct Case {
    const char* command;
    bool fetch;
    const char* error;
  };
  const Case cases[] = {
      {"do_sync_pull", true, "The cloud copy changed while it was fetched \u2013 try again"},
      {"do_sync_push", false,
       "The mods folder changed while it was uploaded \u2013 close the game and try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Game game;
    // In step, with a restore point of each side: what a replacement of one folder needs.
    Game::make_mods(game.mods, "first", base);
    // The sequence ends with an upload, so both sides hold the same tree when the source alone is
    // changed below.
    for (const auto* command : {"do_sync_push", "do_sync_pull", "do_sync_push"}) {
      Game::make_mods(c.fetch ? game.cloud / "Mods" : game.mods, command, base);
      test::set_mtime(game.mods, base + 1);
      ASSERT_TRUE(app::invoke(command, {{"target", "mods"}}));
    }
    auto source = c.fetch ? game.cloud / "Mods" : game.mods;
    auto destination = c.fetch ? game.mods : game.cloud / "Mods";
    // This changes the Mods folder, the one the sync has to replace. The write also gives the file
    // the current time, which makes the cloud copy newer in the row that fetches.
    write_file(source / "Mods/Example.dll", "changed");
    auto before = snapshot(destination);
    // The second change lands in UserData while the sync copies. That folder was in step when the
    // sync started, so a check of the copied folder alone would miss it.
    test::ActsAtFirstReport elsewhere([&] { write_file(source / "UserData/Example.cfg", "new"); });
    auto synced = app::invoke(c.command, {{"target", "mods"}}, elsewhere);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(), c.error);
    EXPECT_EQ(snapshot(destination), before);
    EXPECT_TRUE(game.leftovers().empty());
    // With no more changes during the copy, the retry has to bring over both edits, the one made
    // before the first try and the one made during it.
    synced = app::invoke(c.command, {{"target", "mods"}});
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(snapshot(destination), snapshot(source));
  }
}

// A plain file where the cloud save folder belongs is an error and not an empty cloud, so the
// local save is kept and the user is told which path is wrong.
TEST(CloudSync, ACloudSaveThatIsAFileIsRefused) {
  Game game;
  Game::make_save(game.save, "kept", base);
  write_file(game.cloud / "Save", "not a folder");
  auto before = snapshot(game.save);
  auto outcome = run("do_sync_pull");
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.text, (game.cloud / "Save").string() + " is not a folder");
  EXPECT_EQ(snapshot(game.save), before);
}

// Replacing a folder without an atomic exchange takes two renames: the old tree aside, then the
// new one in. A process that dies between them leaves no save at its path, and the next command
// has to put the old one back.
TEST(CloudSync, AKillBetweenRenamesIsUndoneByTheNextCommand) {
  Game game;
  Game::make_save(game.save, "old", base);
  Game::make_save(game.cloud / "Save", "new", base + 60);
  auto before = snapshot(game.save);
  {
    test::ScopedEnv seam;
    // The first variable makes the program take the two-rename way, and the second kills it
    // between them. They are set within this block so that the later command runs without them.
    seam.set("QUINDLE_SEAM_NO_EXCHANGE", "1");
    seam.set("QUINDLE_SEAM_BETWEEN_RENAMES", "kill");
    auto killed = test::run_program(QUINDLE_CLI_SEAMS, {"invoke", "do_sync_pull"});
    // The exit code of -1 stands for a program that did not end by itself, which shows that the
    // kill point was reached.
    EXPECT_EQ(killed.exit_code, -1);
  }
  ASSERT_FALSE(fs::exists(game.save));
  // The staging folder is all that is left to recover from, as the save is missing from its own
  // path.
  EXPECT_EQ(game.leftovers().size(), 1u);
  // The next command that treats the save puts the old tree back before it looks at it.
  auto next = run("do_sync_push", R"({"target":"save"})");
  EXPECT_EQ(next.text, "Save uploaded to cloud.");
  // The upload must have sent the recovered old save, not the cloud's newer tree that the killed
  // fetch was bringing in.
  EXPECT_EQ(snapshot(game.save), before);
  EXPECT_TRUE(game.leftovers().empty());
}

// The rows compare the printed JSON as text, so the order of the keys and the form of the numbers
// count as well as the values.
TEST(SyncStatus, ReportsTimesInWholeSecondsAndTheNewerSide) {
  struct Case {
    const char* name;
    std::function<void(Game&)> build;
    std::string expected;  // {save} and {mods} stand for the two paths
  };
  const Case cases[] = {
      {"no settings at all", [](Game& g) { fs::remove(g.home.settings_file()); },
       R"({"save_local_mtime":null,"save_cloud_mtime":null,"mods_local_mtime":null,)"
       R"("mods_cloud_mtime":null,"save_local_newer":false,"save_cloud_newer":false,)"
       R"("mods_local_newer":false,"mods_cloud_newer":false,"save_path_used":null,)"
       R"("mods_path_used":null})"},
      {"no cloud path",
       [](Game& g) {
         // A local save exists, yet its time is null: without a cloud path the status reports
         // nothing for either side.
         Game::make_save(g.save, "local", base);
         auto config = g.all_paths();
         config.cloud_path = std::nullopt;
         g.configure(config);
       },
       R"({"save_local_mtime":null,"save_cloud_mtime":null,"mods_local_mtime":null,)"
       R"("mods_cloud_mtime":null,"save_local_newer":false,"save_cloud_newer":false,)"
       R"("mods_local_newer":false,"mods_cloud_newer":false,"save_path_used":null,)"
       R"("mods_path_used":null})"},
      {"nothing in the cloud yet",
       [](Game& g) {
         // Fractions are cut off and not rounded, so 999,999,999 ns past base still reads
         // 1700000000. With no cloud copy at all, the local side counts as newer.
         Game::make_save(g.save, "local", base, 999'999'999);
         Game::make_mods(g.mods, "local", base + 1);
       },
       R"({"save_local_mtime":1700000000,"save_cloud_mtime":null,"mods_local_mtime":1700000001,)"
       R"("mods_cloud_mtime":null,"save_local_newer":true,"save_cloud_newer":false,)"
       R"("mods_local_newer":true,"mods_cloud_newer":false,"save_path_used":"{save}",)"
       R"("mods_path_used":"{mods}"})"},
      {"same second apart by a fraction, next second by a nanosecond",
       [](Game& g) {
         // The save times are 0.8 seconds apart but fall in the same second, so neither side is
         // newer. The mods are one nanosecond apart across a second's edge, 1700000000 against
         // 1700000001, so the cloud side is.
         Game::make_save(g.save, "local", base, 900'000'000);
         Game::make_save(g.cloud / "Save", "cloud", base, 100'000'000);
         Game::make_mods(g.mods, "local", base, 999'999'999);
         Game::make_mods(g.cloud / "Mods", "cloud", base + 1, 0);
       },
       R"({"save_local_mtime":1700000000,"save_cloud_mtime":1700000000,)"
       R"("mods_local_mtime":1700000000,"mods_cloud_mtime":1700000001,)"
       R"("save_local_newer":false,"save_cloud_newer":false,"mods_local_newer":false,)"
       R"("mods_cloud_newer":true,"save_path_used":"{save}","mods_path_used":"{mods}"})"},
      {"a local tree from before 1970",
       [](Game& g) {
         // A time one day before 1970 is reported as null, while 0 is a real time and not a
         // missing one. The cloud side therefore counts as newer.
         Game::make_save(g.save, "local", -86400, 500);
         Game::make_save(g.cloud / "Save", "cloud", 0);
       },
       R"({"save_local_mtime":null,"save_cloud_mtime":0,"mods_local_mtime":null,)"
       R"("mods_cloud_mtime":null,"save_local_newer":false,"save_cloud_newer":true,)"
       R"("mods_local_newer":false,"mods_cloud_newer":false,"save_path_used":"{save}",)"
       R"("mods_path_used":"{mods}"})"},
      {"paths holding a NUL name nothing, not what comes before it",
       [](Game& g) {
         Game::make_save(g.save, "local", base);
         Game::make_mods(g.mods, "local", base);
         Game::make_save(g.cloud / "Save", "cloud", base);
         auto config = g.all_paths();
         // The NUL is built by count because a literal "\0" would be read as an empty C string. If
         // the path were cut at the NUL it would name the existing save folder and a time would
         // appear where null is expected.
         config.save_path = g.save.string() + std::string(1, '\0') + "x";
         config.mods_path = g.mods.string() + std::string(1, '\0');
         g.configure(config);
       },
       R"({"save_local_mtime":null,"save_cloud_mtime":1700000000,"mods_local_mtime":null,)"
       R"("mods_cloud_mtime":null,"save_local_newer":false,"save_cloud_newer":true,)"
       R"("mods_local_newer":false,"mods_cloud_newer":false,"save_path_used":"{save}\u0000x",)"
       R"("mods_path_used":"{mods}\u0000"})"},
      {"Supabase mode whose listing fails",
       [](Game& g) {
         Game::make_save(g.save, "local", base);
         auto config = g.all_paths();
         // All three fields are set, the bucket to an empty text, so Supabase is used and its
         // listing fails. Unlike the row with nothing in the cloud, the local save is not called
         // newer, because an unreadable cloud is not an empty one.
         config.supabase_url = "http://127.0.0.1:9";
         config.supabase_key = "key";
         config.bucket_name = "";
         g.configure(config);
       },
       R"({"save_local_mtime":1700000000,"save_cloud_mtime":null,"mods_local_mtime":null,)"
       R"("mods_cloud_mtime":null,"save_local_newer":false,"save_cloud_newer":false,)"
       R"("mods_local_newer":false,"mods_cloud_newer":false,"save_path_used":"{save}",)"
       R"("mods_path_used":"{mods}"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    c.build(game);
    auto expected = c.expected;
    for (auto [name, path] :
         {std::pair{"{save}", game.save.string()}, std::pair{"{mods}", game.mods.string()}})
      if (auto at = expected.find(name); at != std::string::npos) {
        // Dumping the path as JSON escapes it as the answer does, for example the backslashes of a
        // Windows path. The outer quotes are cut off because the template already has them.
        auto quoted = nlohmann::json(path).dump();
        expected.replace(at, std::string(name).size(), quoted.substr(1, quoted.size() - 2));
      }
    // Without a sync record neither folder can have changed on both sides; no one is playing.
    expected.insert(expected.size() - 1, R"(,"save_both_changed":false,"mods_both_changed":false)"
                                         R"(,"session":null,"pending_upload":null,"last_wrap":null)"
                                         R"(,"cloud_warning":null)");
    auto output = invoke_cli("get_sync_status");
    EXPECT_EQ(output.exit_code, 0) << output.err;
    // Only a cloud that cannot be read says why, last.
    const std::string error_key = R"(,"cloud_error":)";
    auto at = output.out.rfind(error_key);
    ASSERT_NE(at, std::string::npos) << output.out;
    // The rest of the output is the error's value, the closing brace and the line end, so
    // "null}\n" means no error. The text of a real one is not compared, just that it is there in
    // the one row whose listing fails.
    auto cloud_error = output.out.substr(at + error_key.size());
    EXPECT_EQ(cloud_error != "null}\n", c.name == std::string("Supabase mode whose listing fails"))
        << cloud_error;
    EXPECT_EQ(output.out.substr(0, at) + "}\n", expected + "\n");
  }
}

}  // namespace
}  // namespace quindle

namespace quindle {
namespace {

TEST(CloudSync, ASecondCommandWaitsForTheFirstThenRefusesTouchingNothing) {
  Game game;
  Game::make_save(game.save, "old", base);
  Game::make_save(game.cloud / "Save", "new", base + 60);
  // What a dead run left beside the save: not the waiting command's to tidy.
  fs::create_directories(game.save.parent_path() / ".quindle-staging-dead/tree");
  write_file(game.save.parent_path() / ".quindle-staging-dead/target",
             fs::path(game.save).make_preferred().string());
  // The test itself plays the first command by holding the user's lock. The snapshot is taken
  // after this, so the lock file is already part of it.
  auto running = folders::lock_user_folders();
  ASSERT_TRUE(running) << running.error();
  auto before = snapshot(game.home.root());
  using Operation = Result<SyncReport> (*)(const SyncConfig&, SyncTarget, bool, Progress&,
                                           std::chrono::milliseconds);
  // The operations are called directly because they take the time to wait for the lock as their
  // last argument, which lets the test use 100 ms for a refusal and 30 s for the stop.
  for (Operation operation : {Operation(app::sync_pull), Operation(app::sync_push)}) {
    auto refused = operation(game.all_paths(), SyncTarget::both, false, no_progress(),
                             std::chrono::milliseconds(100));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Another fetch or upload is running");
    // A stop asked for while it waits ends the wait at once, long before the lock's time-out.
    test::RecordingProgress stopping;
    // Cancels after 100 ms, when the operation should be waiting for the lock, so the stop has to
    // reach the wait and not the copy.
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stopping.cancel();
    });
    auto started = std::chrono::steady_clock::now();
    auto stopped =
        operation(game.all_paths(), SyncTarget::both, false, stopping, std::chrono::seconds(30));
    // The thread is joined before the fatal check below: returning from the test with it still
    // joinable would end the whole program.
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), cancelled_error);
    // A wait that ignored the stop would last the full 30 seconds; a prompt one takes about the
    // 100 ms before the cancel, which leaves ample room under one second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }
  // The abandoned staging folder is part of this comparison, so a command that never got the lock
  // has not tidied it either.
  EXPECT_EQ(snapshot(game.home.root()), before);
  running->lock.release();
  EXPECT_EQ(run("do_sync_pull", R"({"target":"save"})").text, "Save fetched from cloud.");
  // Once it holds the lock, the fetch does clear the abandoned staging folder, along with its own.
  EXPECT_TRUE(game.leftovers().empty());
}

// Opening a pipe for reading blocks until something writes to it, so the copy has to look at the
// kind of entry before it opens it. Otherwise the command, and this test, would hang.
TEST(CloudSync, APipeInATreeFailsAtOnceChangingNothing) {
  for (std::string command : {"do_sync_pull", "do_sync_push"}) {
    SCOPED_TRACE(command);
    Game game;
    bool fetch = command == "do_sync_pull";
    auto source = fetch ? game.cloud / "Save" : game.save;
    auto destination = fetch ? game.save : game.cloud / "Save";
    Game::make_save(destination, "kept", base);
    Game::make_save(source, "new", base + 60);
    auto pipe = source / "SaveGame_1/Players/pipe";
    if (test::on_windows()) GTEST_SKIP() << "Windows has no FIFOs";
    ASSERT_TRUE(test::make_fifo(pipe));
    auto before = snapshot(destination);
    auto outcome = run(command, R"({"target":"save"})");
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.text, pipe.string() + " is not a regular file");
    EXPECT_EQ(snapshot(destination), before);
    EXPECT_TRUE(game.leftovers().empty());
  }
}

TEST(CloudSync, LinkedFoldersStayLinksAndTheirTargetsAreReplaced) {
  if (test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  Game game;
  auto card = game.home.root() / "card";
  Game::make_save(card / "Saves", "old", base);
  Game::make_save(card / "CloudSave", "new", base + 60);
  // The settings name the links, while the real trees lie in the card folder. Neither parent
  // folder exists yet, as the constructor makes only the one that holds the cloud folder.
  fs::create_directories(game.save.parent_path());
  fs::create_symlink(card / "Saves", game.save);
  fs::create_directories(game.cloud);
  fs::create_symlink(card / "CloudSave", game.cloud / "Save");
  EXPECT_EQ(run("do_sync_pull", R"({"target":"save"})").text, "Save fetched from cloud.");
  EXPECT_TRUE(fs::is_symlink(game.save));
  // Reading through the card path shows that the linked tree itself was replaced, and not the link
  // swapped for a new folder beside an untouched target.
  EXPECT_EQ(read_file(card / "Saves/SaveGame_1/Money.json"), "new");
  write_file(card / "Saves/SaveGame_1/Money.json", "played on");
  EXPECT_EQ(run("do_sync_push", R"({"target":"save"})").text, "Save uploaded to cloud.");
  EXPECT_TRUE(fs::is_symlink(game.cloud / "Save"));
  EXPECT_EQ(read_file(card / "CloudSave/SaveGame_1/Money.json"), "played on");
  // Staging happens beside the real folder, where a rename stays within one file system. The
  // leftovers helper looks beside the links, so the card folder is checked here by itself.
  EXPECT_TRUE(test::names_with_prefix(card, folders::staging_prefix).empty());
}

}  // namespace
}  // namespace quindle
