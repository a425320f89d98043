// Two PCs taking turns through one storage, end to end through quindle-cli: after a sync the
// sync record settles both sides, and wherever it no longer matches exactly, the times decide.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "game/save_progress.h"
#include "record/guard.h"
#include "record/sync_state.h"
#include "support/cli.h"
#include "support/os.h"
#include "support/recording_progress.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"
#include "support/two_pcs.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using test::write_file;

constexpr auto nothing_new = "Nothing new to fetch \u2013 you already have the latest version.";
constexpr auto nothing_new_to_upload =
    "Nothing new to upload \u2013 the cloud already has your latest version.";
constexpr auto key = "sb_secret_in_step";

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Moves a file's time on by 100 ns, the finest step Windows keeps.
void touch_by_a_step(const fs::path& file) {
  test::set_mtime_nanoseconds(file, test::mtime_nanoseconds(file) + 100);
}

using test::cli;
using test::invoke;
using test::Mode;
using test::mode_name;
using test::Pc;

struct Outcome {
  int exit_code;
  std::string text;  // the answer's message, or the error
};

class InStep : public testing::TestWithParam<Mode> {
 public:
  test::StorageServer server{key};
  test::TempDir drive;  // the shared cloud folder both PCs' sync clients mirror
  Pc a, b;

  void SetUp() override {
    configure(a, server.url(), server.bucket(), drive.path());
    configure(b, server.url(), server.bucket(), drive.path());
  }

  bool supabase() const { return GetParam() == Mode::supabase; }

  void configure(const Pc& pc, const std::string& url, const std::string& bucket,
                 const fs::path& cloud) const {
    nlohmann::json config = {{"save_path", pc.save.string()}, {"mods_path", pc.mods.string()}};
    if (supabase()) {
      config["supabase_url"] = url;
      config["supabase_key"] = key;
      config["bucket_name"] = bucket;
    } else {
      config["cloud_path"] = cloud.string();
    }
    auto saved = invoke(pc, "set_config", nlohmann::json{{"config", config}}.dump());
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }

  Outcome run(const Pc& pc, const std::string& command) const {
    auto output = invoke(pc, command);
    if (output.exit_code != 0) return {output.exit_code, output.err};
    auto answer = nlohmann::json::parse(output.out, nullptr, false);
    return {0, answer.value("message", std::string())};
  }

  nlohmann::json status(const Pc& pc) const {
    auto output = invoke(pc, "get_sync_status");
    EXPECT_EQ(output.exit_code, 0) << output.err;
    return nlohmann::json::parse(output.out, nullptr, false);
  }

  // The badges as the page would show them: "save cloud newer", "mods local newer", or "".
  std::string badges(const Pc& pc) const { return shown_flags(status(pc)); }

  // The badges the whole-second comparison of the reported times gives, record or not.
  static std::string by_times(const nlohmann::json& json,
                              std::vector<std::string> folders = {"save", "mods"}) {
    std::string shown;
    for (const auto& folder : folders) {
      auto local = json[folder + "_local_mtime"];
      auto cloud = json[folder + "_cloud_mtime"];
      bool local_newer = local.is_number() && (!cloud.is_number() || local > cloud);
      bool cloud_newer = cloud.is_number() && (!local.is_number() || cloud > local);
      for (auto [side, newer] : {std::pair{"local", local_newer}, {"cloud", cloud_newer}}) {
        if (!newer) continue;
        if (!shown.empty()) shown += ", ";
        shown += folder + " " + side + " newer";
      }
    }
    return shown;
  }
  static std::string shown_flags(const nlohmann::json& json,
                                 std::vector<std::string> folders = {"save", "mods"}) {
    std::string shown;
    for (const auto& folder : folders)
      for (const char* side : {"local", "cloud"})
        if (json[folder + "_" + side + "_newer"] == true) {
          if (!shown.empty()) shown += ", ";
          shown += folder + " " + side + " newer";
        }
    return shown;
  }

  // The save's sentence of a two-folder answer.
  static std::string first_of(const std::string& both) {
    return both.substr(0, both.find(". ") + 1);
  }
  std::string fetched() const {
    return supabase() ? "Save fetched from Supabase. Mods fetched from Supabase."
                      : "Save fetched from cloud. Mods fetched from cloud.";
  }
  std::string uploaded() const {
    return supabase() ? "Save uploaded to Supabase. Mods uploaded to Supabase."
                      : "Save uploaded to cloud. Mods uploaded to cloud.";
  }

  // A played game: a slot and mods, all dated an hour ago so nothing is newer by chance.
  static void make_game(const Pc& pc) {
    write_file(pc.save / "SaveGame_1/Money.json", R"({"LifetimeEarnings":100})");
    write_file(pc.save / "SaveGame_1/Players/0/Inventory.json", "[]");
    write_file(pc.mods / "Mods/Example.dll", "dll");
    test::set_tree_mtime(pc.save, now_seconds() - 3600);
    test::set_tree_mtime(pc.mods, now_seconds() - 3600);
  }

  // The player gets this far: the slot's lifetime earnings and in-game day.
  static void play(const Pc& pc, int earnings, int day) {
    write_file(pc.save / "SaveGame_1/Money.json",
               R"({"LifetimeEarnings":)" + std::to_string(earnings) + "}");
    write_file(pc.save / "SaveGame_1/Time.json",
               R"({"ElapsedDays":)" + std::to_string(day - 1) + "}");
  }
  static std::optional<double> earnings(const Pc& pc) {
    return game::read_lifetime_earnings(pc.save);
  }
  std::optional<double> cloud_earnings() const {
    if (!supabase()) return game::read_lifetime_earnings(drive / "Save");
    auto bytes = server.object("Save.zip");
    if (!bytes) return std::nullopt;
    return game::archive_progress(*bytes).lifetime_earnings;
  }
  // A and B start from the same world (earnings 1000, day 10), both in step with the storage.
  void same_world() {
    make_game(a);
    play(a, 1000, 10);
    ASSERT_EQ(run(a, "do_sync_push").text, uploaded());
    ASSERT_EQ(run(b, "do_sync_pull").text, fetched());
  }
  std::string save_fetched() const { return first_of(fetched()); }
  std::string save_uploaded() const { return first_of(uploaded()); }
  // The restore points of a PC, newest first.
  nlohmann::json points(const Pc& pc) const {
    auto listed = invoke(pc, "list_restore_points");
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    return nlohmann::json::parse(listed.out, nullptr, false);
  }

  void both_changed_until(bool keep_mine);

  std::size_t downloads() const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.method == "GET";
    return count;
  }
};

TEST_P(InStep, TakingTurnsSettlesBothPcs) {
  make_game(a);
  ASSERT_EQ(run(a, "do_sync_push").text, uploaded());
  EXPECT_EQ(badges(a), "");

  // Fetching right after one's own upload neither downloads nor copies anything.
  auto before = test::snapshot(a.save);
  auto save_folder = test::file_identity(a.save);
  auto gets = downloads();
  EXPECT_EQ(run(a, "do_sync_pull").text, nothing_new);
  EXPECT_EQ(downloads(), gets);
  EXPECT_EQ(test::file_identity(a.save), save_folder);
  EXPECT_EQ(test::snapshot(a.save), before);

  ASSERT_EQ(run(b, "do_sync_pull").text, fetched());
  EXPECT_EQ(badges(b), "");
  gets = downloads();
  EXPECT_EQ(run(b, "do_sync_pull").text, nothing_new);
  EXPECT_EQ(downloads(), gets);

  // B plays: one file changes.
  write_file(b.save / "SaveGame_1/Players/0/Inventory.json", R"(["Cash"])");
  test::set_mtime(b.save / "SaveGame_1/Players/0/Inventory.json", now_seconds() + 60);
  EXPECT_EQ(badges(b), "save local newer");

  // Only what changed goes up: the mods are as the last sync left them.
  ASSERT_EQ(run(b, "do_sync_push").text, first_of(uploaded()));
  EXPECT_EQ(badges(b), "");
  EXPECT_EQ(badges(a), "save cloud newer");

  ASSERT_EQ(run(a, "do_sync_pull").text, first_of(fetched()));
  EXPECT_EQ(test::read_file(a.save / "SaveGame_1/Players/0/Inventory.json"), R"(["Cash"])");
  EXPECT_EQ(badges(a), "");
  EXPECT_EQ(badges(b), "");
  EXPECT_EQ(run(a, "do_sync_pull").text, nothing_new);
  EXPECT_EQ(run(b, "do_sync_pull").text, nothing_new);
}

TEST_P(InStep, WithoutAReadableRecordTheTimesDecide) {
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& record);
  };
  const Case cases[] = {
      {"deleted", [](const fs::path& record) { fs::remove(record); }},
      {"garbage", [](const fs::path& record) { write_file(record, "{\"save\": [1, 2"); }},
      {"a folder",
       [](const fs::path& record) {
         fs::remove(record);
         fs::create_directories(record / "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_game(a);
    ASSERT_EQ(run(a, "do_sync_push").text, uploaded());
    ASSERT_EQ(badges(a), "");
    c.spoil(a.record_file());
    // Right after an upload the cloud copy carries the later time, so the old badge is back.
    auto json = status(a);
    EXPECT_EQ(shown_flags(json), by_times(json));
    EXPECT_NE(shown_flags(json).find("save cloud newer"), std::string::npos);
    auto gets = downloads();
    EXPECT_EQ(run(a, "do_sync_pull").text, fetched());
    if (supabase()) {
      EXPECT_EQ(downloads(), gets + 2);
    }
    fs::remove_all(a.record_file());
    fs::remove_all(drive / "Save");
    fs::remove_all(drive / "Mods");
  }
}

TEST_P(InStep, ARecordThatCannotBeWrittenDoesNotFailTheSync) {
  make_game(a);
  fs::create_directories(a.record_file() / "in-the-way");
  EXPECT_EQ(run(a, "do_sync_push").text, uploaded());
  EXPECT_EQ(run(b, "do_sync_pull").text, fetched());
  auto json = status(a);
  EXPECT_EQ(shown_flags(json), by_times(json));
}

// The other storage holds the very same state as the recorded one, so only its identity differs.
TEST_P(InStep, ARecordOfAnotherStorageIsIgnored) {
  make_game(a);
  ASSERT_EQ(run(a, "do_sync_push").text, uploaded());
  ASSERT_EQ(badges(a), "");

  test::StorageServer other{key, "other-saves"};
  test::TempDir other_drive;
  if (supabase()) {
    for (const char* name : {"Save.zip", "Mods.zip"})
      other.put(name, *server.object(name), *server.updated_at(name));
  } else {
    for (const char* name : {"Save", "Mods"}) {
      test::copy_keeping_times(drive / name, other_drive / name);
    }
  }
  auto recorded = test::read_file(a.record_file());
  configure(a, other.url(), other.bucket(), other_drive.path());
  ASSERT_EQ(test::read_file(a.record_file()), recorded);
  auto json = status(a);
  EXPECT_EQ(shown_flags(json), by_times(json));
  EXPECT_NE(shown_flags(json).find("save cloud newer"), std::string::npos);
  EXPECT_EQ(run(a, "do_sync_pull").text, fetched());
}

TEST_P(InStep, TheSideThatChangedSinceTheSyncIsNewerWhateverTheTimes) {
  auto touch_local = [](InStep& t) { touch_by_a_step(t.a.save / "SaveGame_1/Money.json"); };
  // The cloud copy changes with times earlier than anything of ours, as a friend's clock or a
  // storage server running behind would date it.
  auto change_cloud = [](InStep& t) {
    if (t.supabase()) {
      t.server.put("Save.zip", *t.server.object("Save.zip"), "2001-01-01T00:00:00.000Z");
      return;
    }
    test::set_mtime(t.drive / "Save/SaveGame_1/Money.json", 1'000'000'000);
  };
  struct Case {
    const char* what;
    std::function<void(InStep&)> change;
    const char* shown;
  };
  const Case cases[] = {
      {"a local file touched, content unchanged", touch_local, "save local newer"},
      {"a local file removed, folder time kept",
       [](InStep& t) {
         auto folder = t.a.save / "SaveGame_1/Players/0";
         auto time = test::mtime_nanoseconds(folder);
         fs::remove(folder / "Inventory.json");
         test::set_mtime_nanoseconds(folder, time);
       },
       "save local newer"},
      {"the cloud copy changed, dated in the past", change_cloud, "save cloud newer"},
      {"both",
       [&](InStep& t) {
         touch_local(t);
         change_cloud(t);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_game(a);
    ASSERT_EQ(run(a, "do_sync_push").text, uploaded());
    ASSERT_EQ(badges(a), "");
    c.change(*this);
    auto json = status(a);
    EXPECT_EQ(shown_flags(json, {"save"}), c.shown);
    EXPECT_EQ(json["save_both_changed"], std::string(c.shown).empty());
    // The mods were not touched and stay settled.
    EXPECT_EQ(shown_flags(json, {"mods"}), "");
    EXPECT_EQ(json["mods_both_changed"], false);
    for (const auto& gone : {a.save, a.mods, a.record_file(), drive / "Save", drive / "Mods"})
      fs::remove_all(gone);
  }
}

constexpr auto cloud_is_newer =
    "Nothing new to upload for the save \u2013 the cloud copy is newer.\n";

TEST_P(InStep, AnUnchangedSaveIsNeverUploadedOverAFriendsProgress) {
  same_world();
  // A hosts and plays on; B only joined, so B's save is as the last sync left it.
  play(a, 5000, 20);
  ASSERT_EQ(cli(a, {"push", "save"}).out, save_uploaded() + "\n");
  auto pushed = cli(b, {"push"});
  EXPECT_EQ(pushed.exit_code, 0) << pushed.err;
  EXPECT_EQ(pushed.out, cloud_is_newer);
  if (!test::on_windows()) {
    // The same when B's game exits under wrap.
    auto wrapped = cli(b, {"wrap", "--no-pull", "--", "true"});
    EXPECT_EQ(wrapped.exit_code, 0) << wrapped.err;
  }
  EXPECT_EQ(cloud_earnings(), 5000);
  EXPECT_EQ(badges(b), "save cloud newer");
  auto pulled = cli(a, {"pull"});
  EXPECT_EQ(pulled.out, std::string(nothing_new) + "\n");
  EXPECT_EQ(earnings(a), 5000);
}

// Mods that change one folder at a time go back and forth whole and in step, several rounds (from
// the second on, a cloud folder replaces only the folder that changed), and changes on both
// sides are still seen, also when they lie in different folders.
TEST_P(InStep, ModsChangedOneFolderAtATimeStayInStepAndBothChangedIsStillSeen) {
  make_game(a);
  write_file(a.mods / "Mods/Pack/Deep/Settings.json", "0");
  write_file(a.mods / "UserData/Pack.cfg", "cfg");
  test::set_tree_mtime(a.mods, now_seconds() - 3600);
  ASSERT_EQ(run(a, "do_sync_push").text, uploaded());
  ASSERT_EQ(run(b, "do_sync_pull").text, fetched());
  auto second = [](const std::string& both) { return both.substr(both.find(". ") + 2); };
  const Pc* players[] = {&b, &a};
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const Pc& player = *players[round % 2];
    const Pc& friend_pc = *players[1 - round % 2];
    auto changed = player.mods / "Mods/Pack/Deep/Settings.json";
    write_file(changed, std::to_string(round));
    test::set_mtime(changed, now_seconds() + 60 * round);
    auto untouched = test::file_identity(friend_pc.mods / "UserData");
    auto untouched_in_cloud = test::file_identity(drive / "Mods/UserData");
    ASSERT_EQ(cli(player, {"push", "mods"}).out, second(uploaded()) + "\n");
    EXPECT_EQ(badges(friend_pc), "mods cloud newer");
    ASSERT_EQ(cli(friend_pc, {"pull", "mods"}).out, second(fetched()) + "\n");
    if (!supabase() && round >= 3) {
      EXPECT_EQ(test::file_identity(friend_pc.mods / "UserData"), untouched);
      EXPECT_EQ(test::file_identity(drive / "Mods/UserData"), untouched_in_cloud);
    }
    EXPECT_EQ(test::contents(friend_pc.mods), test::contents(player.mods));
    for (const Pc* pc : players) {
      EXPECT_EQ(badges(*pc), "");
      EXPECT_EQ(run(*pc, "do_sync_pull").text, nothing_new);
      EXPECT_EQ(run(*pc, "do_sync_push").text, nothing_new_to_upload);
    }
  }
  write_file(a.mods / "Mods/Pack/Deep/Settings.json", "a's");
  write_file(b.mods / "UserData/Pack.cfg", "b's");
  ASSERT_EQ(cli(b, {"push", "mods"}).out, second(uploaded()) + "\n");
  auto before = test::snapshot(a.mods);
  for (const char* direction : {"pull", "push"}) {
    SCOPED_TRACE(direction);
    auto refused = cli(a, {direction, "mods"});
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_NE(refused.err.find("have both changed since your last sync"), std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(test::snapshot(a.mods), before);
  EXPECT_EQ(test::read_file(b.mods / "UserData/Pack.cfg"), "b's");
}

// B plays offline while A plays on and uploads: neither side may be lost without B choosing.
void InStep::both_changed_until(bool keep_mine) {
  same_world();
  play(b, 1200, 12);
  play(a, 5000, 25);
  ASSERT_EQ(cli(a, {"push", "save"}).exit_code, 0);

  for (const char* direction : {"pull", "push"}) {
    SCOPED_TRACE(direction);
    auto refused = cli(b, {direction});
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_NE(refused.err.find("have both changed since your last sync"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("lifetime earnings 1200 \u00b7 day 12"), std::string::npos);
    EXPECT_NE(refused.err.find("lifetime earnings 5000 \u00b7 day 25"), std::string::npos);
    EXPECT_EQ(earnings(b), 1200);
    EXPECT_EQ(cloud_earnings(), 5000);
  }
  EXPECT_EQ(status(b)["save_both_changed"], true);

  auto chosen = cli(b, {keep_mine ? "push" : "pull", "save", "--force"});
  ASSERT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_EQ(chosen.out, (keep_mine ? save_uploaded() : save_fetched()) + "\n");
  EXPECT_EQ(earnings(b), keep_mine ? 1200 : 5000);
  EXPECT_EQ(cloud_earnings(), keep_mine ? 1200 : 5000);
  // What lost is kept: B's own save, or the cloud save B's upload replaced.
  auto kept = points(b)[0];
  EXPECT_EQ(kept["side"] == "local", !keep_mine) << kept;
  EXPECT_EQ(kept["lifetime_earnings"], keep_mine ? 5000 : 1200) << kept;
  EXPECT_EQ(badges(b), "");
  // A sees B's choice as a change of the cloud side only; a save with less progress coming back is
  // what the progress guard is there for.
  auto pulled = cli(a, {"pull", "save"});
  if (keep_mine && supabase()) {
    EXPECT_EQ(pulled.exit_code, 3);
    EXPECT_NE(pulled.err.find("The cloud save appears to be behind"), std::string::npos);
  } else {
    EXPECT_EQ(pulled.out, (keep_mine ? save_fetched() : std::string(nothing_new)) + "\n");
  }
  EXPECT_EQ(earnings(a), keep_mine && !supabase() ? 1200 : 5000);
}

TEST_P(InStep, BothChangedIsRefusedUntilThePlayerKeepsTheirs) { both_changed_until(false); }

TEST_P(InStep, BothChangedIsRefusedUntilThePlayerKeepsMine) { both_changed_until(true); }

TEST_P(InStep, UndoOfAFetchLeavesTheFetchedSaveTheNewerOne) {
  same_world();
  play(a, 5000, 20);
  ASSERT_EQ(cli(a, {"push", "save"}).exit_code, 0);
  auto before = b.root / "save-before";
  test::copy_keeping_times(b.save, before);
  auto pulled = invoke(b, "do_sync_pull");
  ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
  auto answer = nlohmann::json::parse(pulled.out);
  ASSERT_EQ(answer["folders"][0]["outcome"], "fetched") << answer;
  ASSERT_TRUE(answer["folders"][0]["restore_point"].is_string()) << answer;
  auto undone = invoke(b, "restore_point",
                       nlohmann::json{{"id", answer["folders"][0]["restore_point"]}}.dump());
  ASSERT_EQ(undone.exit_code, 0) << undone.err;
  EXPECT_EQ(test::snapshot(b.save), test::snapshot(before));
  if (!test::on_windows()) {
    auto compared = test::run_program(
        "/usr/bin/rsync", {"-ani", "--delete", before.string() + "/", b.save.string() + "/"});
    EXPECT_EQ(compared.exit_code, 0) << compared.err;
    EXPECT_EQ(compared.out, "");
  }
  EXPECT_EQ(badges(b), "save cloud newer");
  EXPECT_EQ(cli(b, {"push"}).out, cloud_is_newer);
  EXPECT_EQ(cloud_earnings(), 5000);
}

TEST_P(InStep, AFriendsChangeIsFetchedWhateverTheClocksSay) {
  make_game(a);
  test::set_tree_mtime(a.mods, now_seconds() - 300);
  ASSERT_EQ(run(a, "do_sync_push").text, uploaded());
  if (supabase()) {
    // The storage server's clock runs ten minutes behind ours, so it dates the friend's upload
    // before A's own mods.
    server.set_clock_offset(std::chrono::minutes(-10));
    ASSERT_EQ(run(b, "do_sync_pull").text, fetched());
    write_file(b.mods / "Mods/Example.dll", "friend's");
    ASSERT_EQ(cli(b, {"push", "mods"}).exit_code, 0);
  } else {
    // The friend's mods reach the cloud folder with the friend's own, earlier times.
    write_file(drive / "Mods/Mods/Example.dll", "friend's");
    test::set_tree_mtime(drive / "Mods", now_seconds() - 86400);
  }
  auto json = status(a);
  EXPECT_EQ(shown_flags(json, {"mods"}), "mods cloud newer");
  EXPECT_EQ(by_times(json, {"mods"}), "mods local newer");
  auto pulled = cli(a, {"pull"});
  EXPECT_EQ(pulled.exit_code, 0) << pulled.err;
  EXPECT_EQ(pulled.out, first_of(fetched()).replace(0, 4, "Mods") + "\n");
  EXPECT_EQ(test::read_file(a.mods / "Mods/Example.dll"), "friend's");
  // And A's next upload does not send A's old mods over them.
  EXPECT_EQ(cli(a, {"push"}).out, std::string(nothing_new_to_upload) + "\n");
}

TEST_P(InStep, AGameWritingDuringAFetchStopsItReplacingNothing) {
  same_world();
  play(a, 5000, 20);
  ASSERT_EQ(cli(a, {"push", "save"}).exit_code, 0);
  auto env = b.env();
  test::ActsAtFirstReport game_saves([&] { play(b, 1001, 10); });
  auto fetched = app::invoke("do_sync_pull", {{"target", "save"}}, game_saves);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(),
            "The save folder changed while it was fetched \u2013 close the game and try again");
  EXPECT_EQ(earnings(b), 1001);
  auto listed = app::invoke("list_restore_points", app::Json::object());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty()) << *listed;
}

INSTANTIATE_TEST_SUITE_P(BothModes, InStep, testing::Values(Mode::cloud_folder, Mode::supabase),
                         mode_name);

TEST(SyncRecord, ReadsBackWhatItWrites) {
  record::SyncRecord record;
  record.save =
      record::FolderRecord{record::supabase_storage("http://127.0.0.1:1", "saves"), "/home/p/Saves",
                           "1.000000002 00000000000000ff", "2026-12-16T11:05:22.123Z"};
  record.mods =
      record::FolderRecord{record::cloud_folder_storage("/drive/Mods"), "/home/p/Mods",
                           "3.000000004 0000000000000001", "5.000000006 ffffffffffffffff"};
  EXPECT_EQ(record::parse_sync_record(record::sync_record_text(record)), record);
}

TEST(SyncRecord, AnythingButAWholeRecordReadsAsAbsent) {
  const std::string whole =
      R"({"storage":["supabase","u","b"],"local_path":"/s","local":"1 2","cloud":"t"})";
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"garbage", false},
      {"\xff\xfe{", false},
      {"[]", false},
      {"null", false},
      {R"({"save":)", false},
      {R"({"save":"text"})", false},
      {R"({"save":{"storage":[],"local_path":"/s","local":"1 2","cloud":"t"}})", false},
      {R"({"save":{"storage":["supabase",1],"local_path":"/s","local":"1 2","cloud":"t"}})", false},
      {R"({"save":{"storage":["supabase","u","b"],"local":"1 2","cloud":"t"}})", false},
      {R"({"save":{"storage":["supabase","u","b"],"local_path":"/s","local":"","cloud":"t"}})",
       false},
      {R"({"save":{"storage":["supabase","u","b"],"local_path":"/s","local":"1 2","cloud":5}})",
       false},
      {R"({"save":)" + whole + "}", true},
  };
  for (const auto& [text, readable] : cases) {
    SCOPED_TRACE(text);
    auto record = record::parse_sync_record(text);
    EXPECT_EQ(record.save.has_value(), readable);
    EXPECT_FALSE(record.mods.has_value());
  }
}

}  // namespace
}  // namespace quindle
