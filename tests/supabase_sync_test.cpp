/*
 * Runs the cloud fetch, upload and status commands end to end against a local storage server and
 * compares answers, HTTP requests and folder contents. A Player sets up a fresh home, server and
 * settings; a test then builds dated local trees and bucket archives, runs a command, and checks
 * what changed and what did not. Dates must be set after the files are written, because writing
 * changes them. Most tests are tables of cases with a new Player per case, so request logs and
 * files never carry over from one case to the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/operations.h"
#include "app/outcomes.h"
#include "archive/archive.h"
#include "settings/settings.h"
#include "support/cli.h"
#include "support/os.h"
#include "support/recording_progress.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/swap_steering.h"
#include "support/temp_tree.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::Route;
using test::snapshot;
using test::write_file;

// Tests place local and cloud times around this fixed second, so which side is newer never depends
// on the clock of the machine running them.
constexpr std::int64_t base_time = 1'797'419'122;  // 2026-12-16T11:05:22Z
// Matched exactly against the command's answer, so the dash has to come out in the same encoding
// in the test and in the program.
constexpr auto nothing_new = "Nothing new to fetch \u2013 you already have the latest version.";
// Given to both the test server and the saved settings, so requests are accepted. The failure
// tests also search error texts for it, to make sure an error never shows the key.
constexpr auto key = "sb_secret_9f8e7d6c5b4a";

// The milliseconds are added to the whole seconds, so rfc3339(base_time + 1, 100) stands for
// base_time + 1.1 s.
std::string rfc3339(std::int64_t seconds, int millis = 0) {
  return test::rfc3339(std::chrono::sys_time<std::chrono::milliseconds>(
      std::chrono::seconds(seconds) + std::chrono::milliseconds(millis)));
}

// Dates every entry of a tree, the root included.
void date_tree(const fs::path& root, std::int64_t seconds, long nanoseconds = 0) {
  // The iterator visits what is below the root but not the root itself, which is why the root gets
  // a call of its own afterwards.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    test::set_mtime(entry.path(), seconds, nanoseconds);
  test::set_mtime(root, seconds, nanoseconds);
}

// The earnings go in as raw JSON text, not as a quoted string, so they must be a valid number such
// as 1500.4.
std::string money(const std::string& earnings) {
  return R"({"DataType":"MoneyData","LifetimeEarnings":)" + earnings + "}";
}

// A save folder with one slot holding the given earnings, and a mods folder.
void make_save(const fs::path& root, const std::string& earnings, const std::string& marker) {
  // The two files serve different checks: the earnings feed the guard against overwriting a more
  // advanced save, while the marker in Inventory.json shows which copy, local or cloud, ended up
  // in a folder.
  write_file(root / "SaveGame_1/Money.json", money(earnings));
  write_file(root / "SaveGame_1/Players/0/Inventory.json", marker);
}
void make_mods(const fs::path& root, const std::string& marker) {
  write_file(root / "Mods/Example.dll", marker);
  write_file(root / "UserData/Example.cfg", "cfg");
}

// Returns a value, so an ASSERT macro cannot be used here. A failed packing is recorded as a test
// failure and an empty string is returned, and the test goes on.
std::string archive_of(const fs::path& folder) {
  auto bytes = archive::pack_folder(folder);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::string();
}

// The tests meet three exit codes: 0 for success, 1 for an error and 3 for a refusal that the
// force argument can override.
struct Outcome {
  int exit_code;
  std::string text;  // the answer's message or status JSON, or the error
};

// An isolated user whose settings point at a save and a mods folder and at the test service.
struct Player {
  // Members are initialized in the order they are declared, so home has to stay first: the save
  // and mods paths are built from its root, and the constructor's set_config call needs the
  // isolated home in place.
  test::IsolatedHome home;
  test::StorageServer server{key};
  fs::path save = home.root() / "game/Saves";
  fs::path mods = home.root() / "game/Mods";
  test::TempDir scratch;

  Player() {
    // Only the parent of the two folders is made. Tests rely on the save and mods folders being
    // absent until they create them, for example for the cases without local folders and for the
    // symbolic link.
    fs::create_directories(save.parent_path());
    configure(server.url());
  }
  // Goes through the real set_config command, so a test can call it again to change the settings
  // midway. Without a save path the entry is removed altogether, not left blank.
  void configure(const std::string& url, bool with_save_path = true) {
    nlohmann::json config = {{"save_path", save.string()},
                             {"mods_path", mods.string()},
                             {"supabase_url", url},
                             {"supabase_key", key},
                             {"bucket_name", server.bucket()}};
    if (!with_save_path) config.erase("save_path");
    auto saved = test::invoke_cli("set_config", nlohmann::json{{"config", config}}.dump());
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
  }
  // Puts an archive of a fresh tree into the bucket, dated at the given time.
  void put_save(const std::string& earnings, const std::string& marker, const std::string& at) {
    // Built under scratch, outside the game folder, so preparing an archive never shows up in a
    // snapshot of the local folders. The path depends on the marker alone, so two calls with the
    // same marker share one tree.
    auto tree = scratch.path() / ("cloud-save-" + marker);
    make_save(tree, earnings, marker);
    server.put("Save.zip", archive_of(tree), at);
  }
  void put_mods(const std::string& marker, const std::string& at) {
    auto tree = scratch.path() / ("cloud-mods-" + marker);
    make_mods(tree, marker);
    server.put("Mods.zip", archive_of(tree), at);
  }
  // Local folders dated base_time with the given earnings, and both archives in the bucket a
  // minute newer.
  void local_behind_cloud(const std::string& local_earnings, const std::string& cloud_earnings) {
    // Files first, dates second: the other order would leave the folders dated at the moment of
    // the test run. With the archives at base_time + 60, a fetch finds both of them newer.
    make_save(save, local_earnings, "local");
    make_mods(mods, "local");
    date_tree(save, base_time);
    date_tree(mods, base_time);
    put_save(cloud_earnings, "cloud", rfc3339(base_time + 60));
    put_mods("cloud", rfc3339(base_time + 60));
  }
  // A refusal (exit 3) gives the question it asks.
  Outcome run(const std::string& command, const std::string& args = "") const {
    // Parsing is told not to throw, so output that is not JSON gives a discarded value that fails
    // the is_object checks below and falls through to the error text. The ordered type keeps the
    // keys as printed, which the status test needs for its exact comparison.
    auto output = test::invoke_cli(command, args);
    auto answer = nlohmann::ordered_json::parse(output.out, nullptr, false);
    if (output.exit_code == 3 && answer.is_object() && answer["refusal"].is_object())
      return {3, answer["refusal"]["text"].get<std::string>()};
    if (output.exit_code != 0) {
      auto text = output.err;
      // Drops just the final line break of the error output. Breaks inside the text stay, since
      // the test of a refused upload looks at its first and last lines separately.
      if (!text.empty() && text.back() == '\n') text.pop_back();
      return {output.exit_code, text};
    }
    if (answer.is_object() && answer.contains("message"))
      return {0, answer["message"].get<std::string>()};
    // An answer without a message, such as the sync status, is handed back as compact JSON.
    return {0, answer.dump()};
  }
  // Lists each request since the Player was made, in order of arrival. After a second command the
  // list holds both runs, so a test has to check it before running the next one. Archives placed
  // with put are not in it, as they do not travel over HTTP.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    for (const auto& request : server.requests())
      lines.push_back(request.method + " " + request.target);
    return lines;
  }
};

// These lines spell out the bucket name, while the settings take it from the server. They match
// only as long as the test server's bucket is called saves.
const std::string list_request = "POST /storage/v1/object/list/saves";
const std::string get_save = "GET /storage/v1/object/saves/Save.zip";
const std::string get_mods = "GET /storage/v1/object/saves/Mods.zip";
const std::string post_save = "POST /storage/v1/object/saves/Save.zip";
const std::string post_mods = "POST /storage/v1/object/saves/Mods.zip";
const std::string get_bucket = "GET /storage/v1/bucket/saves";

// Covers the choice of what to fetch. Times count in whole seconds: with the local folder at
// base_time + 0.9 s, an archive at base_time + 0.1 s is the same age and one at base_time + 1.1 s
// is newer. Force does not lift this rule, a missing local folder always loses to the archive, and
// a target limits the fetch to one folder.
TEST(SupabaseSync, FetchTakesOnlyArchivesNewerThanTheLocalFolder) {
  struct Case {
    const char* what;
    bool local;                        // local folders exist, dated base_time + 0.9 s
    std::optional<std::int64_t> save;  // cloud times, with .1 s
    std::optional<std::int64_t> mods;
    std::string args;
    std::string message;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      // An empty listing is told apart from a missing bucket by the bucket's record.
      {"empty bucket", true, {}, {}, "", nothing_new, {list_request, get_bucket}},
      {"both newer",
       true,
       base_time + 1,
       base_time + 1,
       "",
       "Save fetched from Supabase. Mods fetched from Supabase.",
       {list_request, get_save, get_mods}},
      {"only mods newer",
       true,
       base_time - 1,
       base_time + 1,
       R"({"target":null,"force":null})",
       "Mods fetched from Supabase.",
       {list_request, get_mods}},
      {"same second", true, base_time, base_time, "", nothing_new, {list_request}},
      {"same second with force",
       true,
       base_time,
       base_time,
       R"({"force":true})",
       nothing_new,
       {list_request}},
      {"no local folders",
       false,
       base_time - 100,
       base_time - 100,
       "",
       "Save fetched from Supabase. Mods fetched from Supabase.",
       {list_request, get_save, get_mods}},
      {"target save",
       true,
       base_time + 1,
       base_time + 1,
       R"({"target":"save"})",
       "Save fetched from Supabase.",
       {list_request, get_save}},
      {"target mods",
       true,
       base_time + 1,
       base_time + 1,
       R"({"target":"mods"})",
       "Mods fetched from Supabase.",
       {list_request, get_mods}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player player;
    if (c.local) {
      make_save(player.save, "100", "local");
      // Exists only locally and in no archive, so its absence afterwards shows that a fetch
      // replaces the folder instead of merging into it.
      write_file(player.save / "only-local.txt", "gone after a fetch");
      make_mods(player.mods, "local");
      date_tree(player.save, base_time, 900'000'000);
      date_tree(player.mods, base_time, 900'000'000);
    }
    if (c.save) player.put_save("200", "cloud", rfc3339(*c.save, 100));
    if (c.mods) player.put_mods("cloud", rfc3339(*c.mods, 100));
    // Taken of the parent, so it covers both folders and would also reveal anything new left
    // beside them.
    auto before = snapshot(player.save.parent_path());

    auto outcome = player.run("do_sync_pull", c.args);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.text, c.message);
    EXPECT_EQ(player.requests(), c.requests);

    // The save's sentence comes first when it is there, so a prefix test is enough. The mods'
    // sentence may stand second and has to be searched for.
    bool save_fetched = c.message.starts_with("Save fetched");
    bool mods_fetched = c.message.find("Mods fetched") != std::string::npos;
    if (save_fetched) {
      EXPECT_EQ(test::read_file(player.save / "SaveGame_1/Players/0/Inventory.json"), "cloud");
      EXPECT_FALSE(fs::exists(player.save / "only-local.txt"));
      // The archive made by put_save has no such file. Finding it shows that the fix-up ran on the
      // fetched slot.
      EXPECT_TRUE(fs::exists(player.save / "SaveGame_1/Variables/HasExitedRV.json"));
    }
    if (mods_fetched) {
      EXPECT_EQ(test::read_file(player.mods / "Mods/Example.dll"), "cloud");
      // Guards against mixing up the two archives: a save slot must not end up in the mods folder.
      EXPECT_FALSE(fs::exists(player.mods / "SaveGame_1"));
    }
    if (!save_fetched && !mods_fetched) {
      EXPECT_EQ(snapshot(player.save.parent_path()), before);
    }
  }
}

// Uses a stored archive instead of a generated one, so the unpacking and the fix-up meet a full
// slot layout. There is no local save, so the archive's date cannot keep it from being fetched.
TEST(SupabaseSync, FetchOfTheRealSaveSlotRunsTheFixUp) {
  Player player;
  player.server.put("Save.zip", test::read_file(QUINDLE_FIXTURES_DIR "/SaveGame_1.zip"),
                    rfc3339(base_time));
  auto outcome = player.run("do_sync_pull", R"({"target":"save"})");
  EXPECT_EQ(outcome.text, "Save fetched from Supabase.");
  EXPECT_TRUE(fs::is_regular_file(player.save / "SaveGame_1/Money.json"));
  EXPECT_TRUE(fs::is_regular_file(player.save / "SaveGame_1/Variables/HasExitedRV.json"));
}

// The amounts are shown rounded to whole numbers: 1500.4 becomes 1500 and 1200.6 becomes 1201. The
// refusal has to leave the disk untouched, and the same command with force then goes through.
TEST(SupabaseSync, GuardRefusesAFetchOfABehindSaveUnlessForced) {
  Player player;
  player.local_behind_cloud("1500.4", "1200.6");
  auto before = snapshot(player.save.parent_path());

  auto refused = player.run("do_sync_pull");
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_EQ(refused.text,
            "The cloud save appears to be behind your local save.\n\n"
            "Your lifetime earnings: 1500\nCloud lifetime earnings: 1201\n\n"
            "Fetching would overwrite your more advanced local save.");
  // The save is downloaded because its earnings are inside the archive, but the refusal comes
  // before Mods.zip is requested. Checked before the forced run, whose requests would be added to
  // the same list.
  EXPECT_EQ(player.requests(), (std::vector<std::string>{list_request, get_save}));
  EXPECT_EQ(snapshot(player.save.parent_path()), before);

  auto forced = player.run("do_sync_pull", R"({"force":true})");
  EXPECT_EQ(forced.text, "Save fetched from Supabase. Mods fetched from Supabase.");
  EXPECT_EQ(test::read_file(player.save / "SaveGame_1/Money.json"), money("1200.6"));
}

// Makes the fetch fail at a different stage in each case: connecting, listing, downloading,
// unpacking and fixing up. Whatever the stage, the outcome is exit code 1, an unchanged game
// folder and no leftovers.
TEST(SupabaseSync, FailedFetchLeavesTheLocalFolderAsItWas) {
  if (test::on_windows()) GTEST_SKIP() << "expects Linux's error texts";
  struct Case {
    const char* what;
    std::string config_url;  // empty: the test server
    std::function<void(Player&)> arrange;
    std::string error_start;
  };
  // The expected texts are only beginnings, since the rest can depend on the address, the
  // libraries or the system. In the unreachable case the configured address ends in a slash, yet
  // the request address in the error has a single slash before storage.
  const Case cases[] = {
      {"download refused", "",
       [](Player& p) {
         p.put_save("1", "cloud", rfc3339(base_time + 60));
         p.server.set_fault(Route::download, {Fault::Kind::answer, 500, "{}"});
       },
       "Download failed: 500 Internal Server Error"},
      {"download cut off", "",
       [](Player& p) {
         p.put_save("1", "cloud", rfc3339(base_time + 60));
         p.server.set_fault(Route::download, {Fault::Kind::cut_body, 200, ""});
       },
       "error decoding response body for url ("},
      {"not an archive", "",
       [](Player& p) { p.server.put("Save.zip", "this is no zip", rfc3339(base_time + 60)); },
       "invalid Zip archive:"},
      {"fix-up cannot write into the fetched slot", "",
       [](Player& p) {
         auto tree = p.scratch.path() / "blocked";
         make_save(tree, "1", "cloud");
         // The fix-up writes Variables/HasExitedRV.json. With a plain file in the place of that
         // folder the write fails with error 20, after the archive itself has unpacked without
         // trouble.
         write_file(tree / "SaveGame_1/Variables", "a file where the fix-up needs a folder");
         p.server.put("Save.zip", archive_of(tree), rfc3339(base_time + 60));
       },
       "Not a directory (os error 20)"},
      {"listing refused", "",
       [](Player& p) {
         p.server.set_fault(Route::list, {Fault::Kind::answer, 400, "{}"});
       },
       "List failed: 400 Bad Request"},
      {"listing not json", "",
       [](Player& p) {
         p.server.set_fault(Route::list, {Fault::Kind::answer, 200, "<html>"});
       },
       "error decoding response body"},
      {"service unreachable", "http://127.0.0.1:9/", [](Player&) {},
       "error sending request for url (http://127.0.0.1:9/storage/v1/object/list/saves): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player player;
    if (!c.config_url.empty()) player.configure(c.config_url);
    make_save(player.save, "1", "local");
    make_mods(player.mods, "local");
    date_tree(player.save, base_time);
    date_tree(player.mods, base_time);
    // Runs after the local folders are dated and before the snapshot, so the snapshot describes
    // the state just before the command.
    c.arrange(player);
    auto before = snapshot(player.save.parent_path());
    auto outcome = player.run("do_sync_pull");
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(outcome.text.starts_with(c.error_start)) << outcome.text;
    // The key travels with the requests, so an error text built from a failed request must not
    // carry it to the screen.
    EXPECT_EQ(outcome.text.find(key), std::string::npos) << outcome.text;
    EXPECT_EQ(snapshot(player.save.parent_path()), before);
    // Temporary entries made beside the local folders have names starting with this prefix. A
    // failed run has to remove its own.
    EXPECT_TRUE(test::names_with_prefix(player.save.parent_path(), ".quindle").empty());
  }
}

// Asks to stop as soon as a step of the given phase is reported, and keeps what it saw.
class StopAtPhase final : public Progress {
 public:
  explicit StopAtPhase(ProgressPhase phase) : phase_(phase) {}
  // The step is recorded before the stop is raised, so phases always contains the phase that
  // caused it. The stop takes effect when the running command next asks cancelled().
  void report(const ProgressStep& step) override {
    phases.push_back(step.phase);
    if (step.phase == phase_) stop_ = true;
  }
  bool cancelled() const override { return stop_; }
  std::vector<ProgressPhase> phases;

 private:
  ProgressPhase phase_;
  // Once set it is never cleared, so each later call of cancelled() also answers yes, whatever
  // phase is reported next.
  bool stop_ = false;
};

// Checks both sides after a stop, the game folder and the two archives in the bucket, because a
// fetch could damage the first and an upload the second.
TEST(SupabaseSync, AStopAtAnyStepLeavesTheFoldersAndTheBucketAsTheyWere) {
  struct Case {
    const char* what;
    const char* command;
    app::Json args;
    ProgressPhase stop_at;
    const char* answer;
  };
  // The third case targets the mods alone. Without a target the first unpack step would belong to
  // the save, and the run would stop before it reached the mods.
  const Case cases[] = {
      {"fetch, downloading", "do_sync_pull", app::Json::object(), ProgressPhase::download,
       "Fetch cancelled."},
      {"fetch, unpacking the save", "do_sync_pull", app::Json::object(), ProgressPhase::unpack,
       "Fetch cancelled."},
      {"fetch, unpacking the mods",
       "do_sync_pull",
       {{"target", "mods"}},
       ProgressPhase::unpack,
       "Fetch cancelled."},
      {"upload, packing",
       "do_sync_push",
       {{"force", true}},
       ProgressPhase::pack,
       "Upload cancelled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player player;
    make_save(player.save, "1", "local");
    make_mods(player.mods, "local");
    for (int i = 0; i < 20; ++i) write_file(player.mods / ("Mods/m" + std::to_string(i)), "m");
    date_tree(player.save, base_time);
    date_tree(player.mods, base_time);
    player.put_save("5", "cloud", rfc3339(base_time + 60));
    player.put_mods("cloud", rfc3339(base_time + 60));
    auto before = snapshot(player.save.parent_path());
    auto cloud_save = player.server.object("Save.zip");
    auto cloud_mods = player.server.object("Mods.zip");

    StopAtPhase stopping(c.stop_at);
    // Calls the command directly instead of through the command line, because only this way can
    // the test pass in its own Progress object. A stop is returned as an error with a fixed text.
    EXPECT_EQ(app::invoke(c.command, c.args, stopping), Result<app::Json>(fail(c.answer)));
    // Makes sure the wanted phase was really reported. Otherwise a run that ended earlier for
    // another reason could pass as a stopped one.
    EXPECT_NE(std::find(stopping.phases.begin(), stopping.phases.end(), c.stop_at),
              stopping.phases.end());
    EXPECT_EQ(snapshot(player.save.parent_path()), before);
    EXPECT_TRUE(test::names_with_prefix(player.save.parent_path(), ".quindle").empty());
    EXPECT_EQ(player.server.object("Save.zip"), cloud_save);
    EXPECT_EQ(player.server.object("Mods.zip"), cloud_mods);
    // rfind with position 0 tests for a prefix, and 0 means it matched. Listing requests are POSTs
    // too, but their path goes on with object/list, so they do not count as uploads.
    for (const auto& request : player.requests())
      EXPECT_NE(request.rfind("POST /storage/v1/object/saves/", 0), 0u) << request;
  }
}

// The archive files of fetches and uploads, which no run may leave behind.
std::vector<std::string> transfer_files(const Player& player) {
  std::vector<std::string> names;
  auto folder = player.home.data_home() / "Quindle" / "transfers";
  std::error_code error;
  // With the error code overload a missing folder gives an empty range instead of an exception, so
  // a run that never made the folder counts as having left nothing. Only the top level is read,
  // and a leftover folder is listed by its name.
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  return names;
}

// Goes through the ways a transfer can end, which are success, a server fault and a stop, since
// the temporary archive has to be removed on each of these paths.
TEST(SupabaseSync, NoFetchOrUploadLeavesAnArchiveFileBehind) {
  struct Case {
    const char* what;
    const char* command;
    app::Json args;
    std::function<void(Player&)> arrange;
    std::optional<ProgressPhase> stop_at;
    bool succeeds;
  };
  auto cut_download = [](Player& p) {
    p.server.set_fault(Route::download, {Fault::Kind::cut_body, 200, ""});
  };
  auto refused_upload = [](Player& p) {
    p.server.set_fault(Route::upload, {Fault::Kind::answer, 500, "{}"});
  };
  auto no_fault = [](Player&) {};
  const Case cases[] = {
      {"fetch", "do_sync_pull", app::Json::object(), no_fault, {}, true},
      {"fetch cut off", "do_sync_pull", app::Json::object(), cut_download, {}, false},
      {"fetch stopped while downloading", "do_sync_pull", app::Json::object(), no_fault,
       ProgressPhase::download, false},
      {"fetch stopped while unpacking", "do_sync_pull", app::Json::object(), no_fault,
       ProgressPhase::unpack, false},
      {"upload", "do_sync_push", {{"force", true}}, no_fault, {}, true},
      {"upload refused", "do_sync_push", {{"force", true}}, refused_upload, {}, false},
      {"upload stopped while packing",
       "do_sync_push",
       {{"force", true}},
       no_fault,
       ProgressPhase::pack,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player player;
    // Equal earnings on both sides keep the guard from refusing, so the fetches can run without
    // force and end only in the way the case intends.
    player.local_behind_cloud("1", "1");
    c.arrange(player);
    // The object is built in every case but passed on only when stop_at has a value, so the
    // fallback phase has no effect.
    StopAtPhase stopping(c.stop_at.value_or(ProgressPhase::pack));
    auto answer = c.stop_at ? app::invoke(c.command, c.args, stopping)
                            : app::invoke(c.command, c.args, no_progress());
    EXPECT_EQ(answer.has_value(), c.succeeds) << (answer ? answer->dump() : answer.error().text);
    EXPECT_EQ(transfer_files(player), std::vector<std::string>());
  }
}

// Plants what an interrupted run could leave, once as a file and once as a folder with content.
// Both commands target the save only, yet the leftover of Mods.zip must go as well: the cleanup
// does not depend on the target.
TEST(SupabaseSync, ArchiveFilesOfAKilledRunAreRemovedByTheNextCommand) {
  for (const char* command : {"do_sync_pull", "do_sync_push"}) {
    SCOPED_TRACE(command);
    Player player;
    make_save(player.save, "1", "local");
    auto folder = player.home.data_home() / "Quindle" / "transfers";
    write_file(folder / ".Mods.zip.k1ll3d", "half an archive");
    write_file(folder / ".Save.zip.s0m3th1ng/inner", "whatever a run left");
    EXPECT_EQ(player.run(command, R"({"target":"save","force":true})").exit_code, 0);
    EXPECT_EQ(transfer_files(player), std::vector<std::string>());
  }
}

TEST(SupabaseSync, FetchAndUploadReportEveryStepInOrder) {
  Player player;
  make_save(player.save, "1", "local");
  date_tree(player.save, base_time);
  player.put_save("5", "cloud", rfc3339(base_time + 60));
  test::RecordingProgress fetching;
  ASSERT_TRUE(app::invoke("do_sync_pull", {{"target", "save"}}, fetching));
  std::vector<ProgressPhase> phases;
  // Collapses repeated reports of one phase into a single entry. A phase that came back after
  // another one would be added again and fail the comparison, so the order is checked too.
  for (const auto& step : fetching.steps())
    if (phases.empty() || phases.back() != step.phase) phases.push_back(step.phase);
  EXPECT_EQ(phases, (std::vector{ProgressPhase::download, ProgressPhase::unpack}));
  EXPECT_EQ(fetching.steps().front().item, "Save.zip");

  // The player plays: only a changed save has anything to upload.
  write_file(player.save / "SaveGame_1/Players/0/Inventory.json", "played");
  test::RecordingProgress uploading;
  ASSERT_TRUE(app::invoke("do_sync_push", {{"target", "save"}, {"force", true}}, uploading));
  phases.clear();
  for (const auto& step : uploading.steps())
    if (phases.empty() || phases.back() != step.phase) phases.push_back(step.phase);
  EXPECT_EQ(phases, (std::vector{ProgressPhase::pack, ProgressPhase::upload}));
  // By the last step of an upload a stop is no longer offered, and the reported step has to say
  // so.
  EXPECT_FALSE(uploading.steps().back().cancellable);
}

// Checks the answer, the exact sequence of requests and the bucket's content together. The
// sequence matters because it shows that a refusal comes before anything is sent, and that a save
// about to be replaced is downloaded once, before its upload.
TEST(SupabaseSync, UploadPacksExistingFoldersAndGuardsTheCloudSave) {
  struct Case {
    const char* what;
    // Local saves are made with earnings of 1999.5. Against 2000 in the cloud both print as 2000,
    // but the upload is still refused, so the guard compares the exact values and rounds only for
    // the message.
    bool save, mods;                            // which local folders exist
    std::optional<std::string> cloud_earnings;  // a Save.zip already in the bucket
    std::string args;
    int exit_code;
    std::string text;
    std::vector<std::string> requests;
  };
  // Each upload is told by a listing first (what to send), checked by one right before it is sent
  // (the bucket has not moved meanwhile) and followed by one for the sync record. Without a
  // record, a cloud copy that is replaced is downloaded and kept first, forced or not.
  const Case cases[] = {
      {"first upload to an empty bucket",
       true,
       true,
       {},
       "",
       0,
       "Save uploaded to Supabase. Mods uploaded to Supabase.",
       // An empty listing is told from a missing bucket by asking for the bucket.
       {list_request, get_bucket, list_request, get_bucket, post_save, list_request, list_request,
        post_mods, list_request}},
      {"nothing local", false, false, "5", "", 0, "No local folders to upload.", {list_request}},
      {"only mods",
       false,
       true,
       "5",
       "",
       0,
       "Mods uploaded to Supabase.",
       {list_request, list_request, post_mods, list_request}},
      {"local ahead",
       true,
       false,
       "1000",
       "",
       0,
       "Save uploaded to Supabase.",
       {list_request, get_save, list_request, post_save, list_request}},
      {"cloud ahead by half",
       true,
       true,
       "2000",
       "",
       3,
       "Your local save appears to be behind the cloud version.\n\n"
       "Your lifetime earnings: 2000\nCloud lifetime earnings: 2000\n\n"
       "Uploading would overwrite a more advanced save.",
       {list_request, get_save}},
      {"cloud ahead, forced",
       true,
       true,
       "2000",
       R"({"force":true})",
       0,
       "Save uploaded to Supabase. Mods uploaded to Supabase.",
       {list_request, get_save, list_request, post_save, list_request, list_request, post_mods,
        list_request}},
      {"cloud ahead, mods only",
       true,
       true,
       "2000",
       R"({"target":"mods"})",
       0,
       "Mods uploaded to Supabase.",
       {list_request, list_request, post_mods, list_request}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player player;
    if (c.save) make_save(player.save, "1999.5", "local");
    if (c.mods) make_mods(player.mods, "local");
    if (c.cloud_earnings) player.put_save(*c.cloud_earnings, "cloud", rfc3339(base_time));
    // Holds no object when the bucket has no save. Comparing it later therefore also shows that no
    // save was created where none was sent.
    auto cloud_before = player.server.object("Save.zip");

    auto outcome = player.run("do_sync_push", c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(player.requests(), c.requests);

    bool save_sent = c.text.starts_with("Save uploaded");
    if (!save_sent) {
      EXPECT_EQ(player.server.object("Save.zip"), cloud_before);
    }
    // Only archives that the expected message names are unpacked and inspected. The names are
    // plain character pointers, so they are turned into std::string to compare their text and not
    // their addresses.
    for (const auto& [object, local] :
         {std::pair{"Save.zip", player.save}, std::pair{"Mods.zip", player.mods}}) {
      if (c.text.find(std::string(object) == "Save.zip" ? "Save uploaded" : "Mods uploaded") ==
          std::string::npos)
        continue;
      auto unpacked = player.scratch.path() / ("unpacked-" + std::string(object));
      // An assertion that fails here ends the whole test, not just this case, since there would be
      // no unpacked files to read.
      ASSERT_TRUE(archive::unpack_archive(*player.server.object(object), unpacked));
      EXPECT_EQ(test::read_file(unpacked / (std::string(object) == "Save.zip"
                                                ? "SaveGame_1/Players/0/Inventory.json"
                                                : "Mods/Example.dll")),
                "local");
    }
  }
}

// Runs three kinds of failure on one Player, changing the settings in between: a refusal by the
// service, a request that cannot be built, and settings without a save path.
TEST(SupabaseSync, UploadFailuresReachThePageUnchanged) {
  Player player;
  make_save(player.save, "1", "local");
  player.server.set_fault(Route::upload, {Fault::Kind::answer, 413, ""});
  auto refused = player.run("do_sync_push", R"({"force":true})");
  EXPECT_EQ(refused.exit_code, 1);
  // The service's words first and unchanged; what the size means for the player on a line of its
  // own.
  EXPECT_EQ(refused.text.substr(0, refused.text.find('\n')),
            "Upload failed: 413 Payload Too Large ");
  // The packed save is tiny, so its size rounds to 0.0 MB in the text.
  EXPECT_TRUE(refused.text.ends_with(
      "\nSave.zip is 0.0 MB, more than this project takes per file (50 MB on the free plan)"))
      << refused.text;

  player.configure("");
  auto unbuildable = player.run("do_sync_push", R"({"force":true})");
  // The address in the expected error has no host. The failure comes from building the listing
  // request, before anything goes over the network.
  EXPECT_TRUE(
      unbuildable.text.starts_with("builder error for url (/storage/v1/object/list/saves): "))
      << unbuildable.text;
  EXPECT_EQ(unbuildable.text.find(key), std::string::npos);

  // Both commands target only the mods, and both are still turned down for the missing save path:
  // the settings are checked as a whole, whatever the target.
  player.configure(player.server.url(), false);
  EXPECT_EQ(player.run("do_sync_push", R"({"target":"mods"})").text, "Save path is not set");
  EXPECT_EQ(player.run("do_sync_pull", R"({"target":"mods"})").text, "Save path is not set");
}

// Plays two machines with one Player. The second upload sends nothing because the sync record
// matches; the local folders and that record are then removed, so the next fetch starts like a
// machine that has never synced.
TEST(SupabaseSync, UploadedSaveIsFetchedBackOnAnotherMachine) {
  Player first;
  make_save(first.save, "10", "first");
  make_mods(first.mods, "first");
  ASSERT_EQ(first.run("do_sync_push").text,
            "Save uploaded to Supabase. Mods uploaded to Supabase.");
  auto uploaded_at = first.server.updated_at("Save.zip");
  // Nothing changed since: nothing is sent again.
  ASSERT_EQ(first.run("do_sync_push").text,
            "Nothing new to upload \u2013 the cloud already has your latest version.");
  EXPECT_EQ(first.server.updated_at("Save.zip"), uploaded_at);

  // The same bucket seen from a machine whose folders are older than the upload, and which has
  // never synced with it.
  fs::remove_all(first.save);
  fs::remove_all(first.mods);
  fs::remove(first.home.data_home() / "Quindle/sync_state.json");
  // Earnings of 5 are below the uploaded 10, so the guard lets the fetch through without force.
  // The folder is dated 365 days before base_time to make it older than the upload, and the mods
  // folder is simply missing.
  make_save(first.save, "5", "second");
  date_tree(first.save, base_time - 86400 * 365);
  auto outcome = first.run("do_sync_pull");
  EXPECT_EQ(outcome.text, "Save fetched from Supabase. Mods fetched from Supabase.");
  EXPECT_EQ(test::read_file(first.save / "SaveGame_1/Players/0/Inventory.json"), "first");
  EXPECT_EQ(test::read_file(first.mods / "Mods/Example.dll"), "first");
}

// Compares the whole status text, so the order of its keys is checked too. Times are cut to whole
// seconds: base_time + 0.9 s is reported as base_time, and an archive at base_time + 0.1 s makes
// neither side newer.
TEST(SupabaseSync, StatusComparesLocalFoldersWithTheListing) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> save_cloud, mods_cloud;  // with .1 s; local is base_time + .9 s
    bool list_fails;
    // Only the start of the expected JSON, up to and including a comma. The part with the folder
    // paths is the same for all cases and is added at the comparison, because the paths are known
    // only once the Player exists.
    std::string status;
    std::string cloud_error = "null";  // as JSON
  };
  const auto local = std::to_string(base_time);
  // Without archives the local side counts as newer. When the listing fails, none of the four
  // flags is set although the bucket holds both archives: an unknown cloud state is not treated as
  // an empty bucket, and the reason goes into cloud_error.
  const Case cases[] = {
      {"no archives",
       {},
       {},
       false,
       R"({"save_local_mtime":)" + local + R"(,"save_cloud_mtime":null,"mods_local_mtime":)" +
           local +
           R"(,"mods_cloud_mtime":null,"save_local_newer":true,"save_cloud_newer":false,"mods_local_newer":true,"mods_cloud_newer":false,)"},
      {"same second and newer", base_time, base_time + 1, false,
       R"({"save_local_mtime":)" + local + R"(,"save_cloud_mtime":)" + local +
           R"(,"mods_local_mtime":)" + local + R"(,"mods_cloud_mtime":)" +
           std::to_string(base_time + 1) +
           R"(,"save_local_newer":false,"save_cloud_newer":false,"mods_local_newer":false,"mods_cloud_newer":true,)"},
      {"listing fails", base_time + 1, base_time + 1, true,
       R"({"save_local_mtime":)" + local + R"(,"save_cloud_mtime":null,"mods_local_mtime":)" +
           local +
           R"(,"mods_cloud_mtime":null,"save_local_newer":false,"save_cloud_newer":false,"mods_local_newer":false,"mods_cloud_newer":false,)",
       R"("List failed: 503 Service Unavailable")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player player;
    make_save(player.save, "1", "local");
    make_mods(player.mods, "local");
    date_tree(player.save, base_time, 900'000'000);
    date_tree(player.mods, base_time, 900'000'000);
    if (c.save_cloud) player.put_save("1", "cloud", rfc3339(*c.save_cloud, 100));
    if (c.mods_cloud) player.put_mods("cloud", rfc3339(*c.mods_cloud, 100));
    if (c.list_fails) player.server.set_fault(Route::list, {Fault::Kind::answer, 503, ""});
    auto outcome = player.run("get_sync_status");
    // A failed listing is part of the answer and not a failure of the command, so the exit code is
    // 0 in all cases.
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.text,
              c.status + R"("save_path_used":)" + nlohmann::json(player.save.string()).dump() +
                  R"(,"mods_path_used":)" + nlohmann::json(player.mods.string()).dump() +
                  R"(,"save_both_changed":false,"mods_both_changed":false,"session":null,)"
                  R"("pending_upload":null,"last_wrap":null,"cloud_warning":null,"cloud_error":)" +
                  c.cloud_error + "}");
  }
}

}  // namespace
}  // namespace quindle

namespace quindle {
namespace {

TEST(SupabaseSync, OverlappingFoldersAreRefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* what;
    // A function and not a path, because the folders lie in a home that does not exist until the
    // case creates its Player.
    std::function<fs::path(const Player&)> mods;
    std::string command;
  };
  const Case cases[] = {
      {"the save folder inside the mods folder",
       [](const Player& p) { return p.save.parent_path(); }, "do_sync_pull"},
      {"the same folder", [](const Player& p) { return p.save; }, "do_sync_push"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player player;
    auto mods = c.mods(player);
    // Written out here because configure always uses the Player's own mods folder, and this test
    // needs another one.
    nlohmann::json config = {{"save_path", player.save.string()},
                             {"mods_path", mods.string()},
                             {"supabase_url", player.server.url()},
                             {"supabase_key", key},
                             {"bucket_name", player.server.bucket()}};
    ASSERT_EQ(test::invoke_cli("set_config", nlohmann::json{{"config", config}}.dump()).exit_code,
              0);
    // The folder must exist before the expected text is built below, since fs::canonical throws
    // for a missing path. The error names the resolved paths, so the test has to resolve them as
    // well.
    make_save(player.save, "1", "local");
    date_tree(player.save, base_time);
    player.put_mods("cloud", rfc3339(base_time + 60));
    auto before = snapshot(player.save.parent_path());
    auto outcome = player.run(c.command, R"({"target":"mods"})");
    EXPECT_EQ(outcome.exit_code, 1);
    auto save = fs::canonical(player.save).string();
    auto first = std::string("Folders overlap: the save folder ") + save + " and the mods folder " +
                 fs::canonical(mods).string();
    EXPECT_EQ(outcome.text, first + " are the same folder or one is inside the other");
    EXPECT_EQ(snapshot(player.save.parent_path()), before);
    // The overlap is found before the first listing, so the service sees no request at all, even
    // though a newer Mods.zip is waiting in the bucket.
    EXPECT_TRUE(player.requests().empty());
  }
}

// Opening a pipe for reading normally blocks until something opens it for writing, and nothing
// does here. The upload has to notice the file type and fail, or this test would hang.
TEST(SupabaseSync, APipeInTheSaveFailsTheUploadAtOnce) {
  Player player;
  make_save(player.save, "1", "local");
  auto pipe = player.save / "SaveGame_1/pipe";
  if (test::on_windows()) GTEST_SKIP() << "Windows has no FIFOs";
  ASSERT_TRUE(test::make_fifo(pipe));
  auto outcome = player.run("do_sync_push", R"({"target":"save","force":true})");
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.text, pipe.string() + " is not a regular file");
  // The bucket started empty and must stay so: a save that cannot be packed completely is not sent
  // in part.
  EXPECT_FALSE(player.server.object("Save.zip"));
}

TEST(SupabaseSync, AFetchMakesOneStagingFolderAndOneFlush) {
  Player player;
  make_save(player.save, "1", "local");
  date_tree(player.save, base_time);
  player.put_save("1", "cloud", rfc3339(base_time + 60));
  // Reads back the settings that the Player's constructor saved, because this test calls sync_pull
  // itself and not through a command.
  auto config = load_config();
  ASSERT_TRUE(config) << config.error();
  // Created after the setup, directly before the fetch, so its counts cover the fetch alone. More
  // than one staging folder or flush would mean that unpacking, fix-up and swap no longer share
  // their work.
  test::SwapTracer tracer;
  auto fetched = app::sync_pull(*config, SyncTarget::save, false, no_progress());
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(app::report_message(*fetched), "Save fetched from Supabase.");
  EXPECT_EQ(tracer.trace().stagings, 1);
  EXPECT_EQ(tracer.trace().flushes, 1);
}

TEST(SupabaseSync, ALinkedSaveFolderStaysALinkToTheFetchedSave) {
  if (quindle::test::on_windows()) GTEST_SKIP() << "makes symbolic links";
  Player player;
  // The real folder lies outside the game folder, and the configured save path is only a link to
  // it. A fetch has to change the folder behind the link and leave the link in place.
  auto card = player.home.root() / "card/Saves";
  make_save(card, "1", "local");
  date_tree(card, base_time);
  // Works because the Player has made the parent folder but not the save folder itself; an
  // existing entry at that path would make this call throw.
  fs::create_symlink(card, player.save);
  player.put_save("1", "cloud", rfc3339(base_time + 60));
  EXPECT_EQ(player.run("do_sync_pull", R"({"target":"save"})").text, "Save fetched from Supabase.");
  EXPECT_TRUE(fs::is_symlink(player.save));
  EXPECT_EQ(test::read_file(card / "SaveGame_1/Players/0/Inventory.json"), "cloud");
  // Looks beside the real folder, not beside the link, for temporary entries left over from the
  // swap.
  EXPECT_TRUE(test::names_with_prefix(card.parent_path(), ".quindle").empty());
}

}  // namespace
}  // namespace quindle
