// Two PCs taking turns through one storage, end to end through quindle-cli: after a sync the
// sync record settles both sides, and wherever it no longer matches exactly, the times decide.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/os.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"
#include "sync/sync_state.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using test::write_file;

constexpr auto nothing_new = "Nothing new to fetch \u2013 you already have the latest version.";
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

enum class Mode { cloud_folder, supabase };

std::string mode_name(const testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::cloud_folder ? "CloudFolder" : "Supabase";
}

// One PC: its own HOME and XDG folders, its own game folders.
struct Pc {
  test::TempDir root;
  fs::path save = root / "game/Saves";
  fs::path mods = root / "game/Mods";
  fs::path record_file() const { return root / "data/Quindle/sync_state.json"; }
};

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

  test::CliOutput invoke(const Pc& pc, const std::string& command,
                         const std::string& args = "") const {
    test::ScopedEnv env;
    env.set("HOME", (pc.root / "home").string());
    env.set("XDG_CONFIG_HOME", (pc.root / "config").string());
    env.set("XDG_DATA_HOME", (pc.root / "data").string());
    env.set("APPDATA", (pc.root / "config").string());
    env.set("LOCALAPPDATA", (pc.root / "data").string());
    return test::invoke_cli(command, args);
  }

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

INSTANTIATE_TEST_SUITE_P(BothModes, InStep, testing::Values(Mode::cloud_folder, Mode::supabase),
                         mode_name);

TEST(SyncRecord, ReadsBackWhatItWrites) {
  sync::SyncRecord record;
  record.save =
      sync::FolderRecord{sync::supabase_storage("http://127.0.0.1:1", "saves"), "/home/p/Saves",
                         "1.000000002 00000000000000ff", "2026-12-16T11:05:22.123Z"};
  record.mods = sync::FolderRecord{sync::cloud_folder_storage("/drive/Mods"), "/home/p/Mods",
                                   "3.000000004 0000000000000001", "5.000000006 ffffffffffffffff"};
  EXPECT_EQ(sync::parse_sync_record(sync::sync_record_text(record)), record);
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
    auto record = sync::parse_sync_record(text);
    EXPECT_EQ(record.save.has_value(), readable);
    EXPECT_FALSE(record.mods.has_value());
  }
}

}  // namespace
}  // namespace quindle
