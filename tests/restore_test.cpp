#include "restore/restore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "folders/swap.h"
#include "platform/platform.h"
#include "support/cli.h"
#include "support/os.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::read_file;
using test::set_tree_mtime;
using test::snapshot;
using test::write_file;

constexpr std::int64_t base = 1'700'000'000;
constexpr auto key = "sb_secret_restore";

// Every entry below root with file contents but without times: restored files are new files, so
// only names and bytes can match.
test::Snapshot contents(const fs::path& root) {
  auto entries = snapshot(root);
  for (auto& [name, entry] : entries) {
    if (!entry.starts_with("file ")) continue;
    entry = "file " + entry.substr(entry.find(' ', 5) + 1);
  }
  return entries;
}

void make_save(const fs::path& root, const std::string& earnings, const std::string& marker,
               std::int64_t seconds) {
  write_file(root / "SaveGame_1/Money.json", R"({"LifetimeEarnings":)" + earnings + "}");
  write_file(root / "SaveGame_1/Players/0/Inventory.json", marker);
  write_file(root / "SaveGame_1/Empty/.keep", "");
  set_tree_mtime(root, seconds);
}

void make_mods(const fs::path& root, const std::string& marker, std::int64_t seconds) {
  write_file(root / "Mods/Example.dll", marker);
  write_file(root / "UserData/Example.cfg", "cfg " + marker);
  set_tree_mtime(root, seconds);
}

struct Outcome {
  int exit_code;
  std::string text;  // the answer's message or JSON, or the error
};

Outcome run(const std::string& command, const Json& args = Json::object()) {
  auto output = test::invoke_cli(command, args.dump());
  if (output.exit_code != 0) {
    auto text = output.err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return {output.exit_code, text};
  }
  auto answer = Json::parse(output.out, nullptr, false);
  if (answer.is_object() && answer.contains("message"))
    return {0, answer["message"].get<std::string>()};
  return {0, answer.dump()};
}

Json points() {
  auto listed = run("list_restore_points");
  EXPECT_EQ(listed.exit_code, 0) << listed.text;
  return Json::parse(listed.text, nullptr, false);
}

enum class Mode { cloud_folder, supabase };

// An isolated user with a local save and mods folder holding an older state than the storage.
struct Player {
  test::IsolatedHome home;
  test::StorageServer server{key};
  test::TempDir scratch;
  Mode mode;
  fs::path save = home.root() / "game/Saves";
  fs::path mods = home.root() / "game/Mods";
  fs::path cloud = home.root() / "Drive/Quindle";

  explicit Player(Mode m) : mode(m) {
    Json config = {{"save_path", save.string()}, {"mods_path", mods.string()}};
    if (mode == Mode::cloud_folder) {
      config["cloud_path"] = cloud.string();
    } else {
      config["supabase_url"] = server.url();
      config["supabase_key"] = key;
      config["bucket_name"] = server.bucket();
    }
    auto saved = run("set_config", {{"config", config}});
    EXPECT_EQ(saved.exit_code, 0) << saved.text;
    make_save(save, "1200", "old local", base);
    make_mods(mods, "old local", base);
  }
  // Puts a newer save and mods into the storage.
  void newer_in_cloud() {
    fs::path save_tree = cloud / "Save", mods_tree = cloud / "Mods";
    if (mode == Mode::supabase) {
      save_tree = scratch / "Save";
      mods_tree = scratch / "Mods";
    }
    make_save(save_tree, "500", "cloud", base + 60);
    make_mods(mods_tree, "cloud", base + 60);
    if (mode == Mode::supabase) {
      server.put("Save.zip", *archive::pack_folder(save_tree), "2023-11-14T22:14:20.000Z");
      server.put("Mods.zip", *archive::pack_folder(mods_tree), "2023-11-14T22:14:20.000Z");
    }
  }
  std::string archive_of(const Json& point) const {
    auto found = restore::find_restore_point(point["id"].get<std::string>());
    EXPECT_TRUE(found) << found.error();
    if (!found) return {};
    auto bytes = restore::read_point_archive(*found);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : std::string();
  }
  test::Snapshot archived(const Json& point) const {
    auto unpacked = scratch / ("unpacked-" + point["id"].get<std::string>());
    auto done = archive::unpack_archive(archive_of(point), unpacked);
    EXPECT_TRUE(done) << done.error();
    return contents(unpacked);
  }
};

// The data folder beside the game folders (points are linked trees) and, where the machine has
// a memory file system, on another file system (points are packed archives).
std::vector<bool> data_placements() {
  // Windows has no /dev/shm of its own (under wine the path reaches Linux's) and its links
  // need rights an ordinary user lacks.
  if (!test::on_windows() && fs::is_directory("/dev/shm")) return {false, true};
  return {false};
}

TEST(RestorePoints, FetchKeepsTheReplacedTreeAndRestoreBringsItBack) {
  for (bool elsewhere : data_placements())
    for (auto mode : {Mode::cloud_folder, Mode::supabase}) {
      SCOPED_TRACE(mode == Mode::cloud_folder ? "cloud folder" : "supabase");
      SCOPED_TRACE(elsewhere ? "data folder on another file system" : "data folder beside");
      Player player(mode);
      // The restore folder itself is a link to the other file system: the settings' key lives
      // in the data folder and must stay where the settings were written.
      std::optional<test::TempDir> other;
      auto restore_folder = player.home.data_home() / "Quindle/restore";
      if (elsewhere) {
        test::ScopedEnv tmp;
        tmp.set("TMPDIR", "/dev/shm");
        other.emplace();
        fs::create_directories(restore_folder.parent_path());
        fs::create_directory_symlink(other->path(), restore_folder);
      }
      auto old_save = contents(player.save);
      auto old_mods = contents(player.mods);
      player.newer_in_cloud();
      // Forced past the progress guard, as "Fetch anyway" does: the cloud save has less progress.
      auto fetched = run("do_sync_pull", {{"force", true}});
      ASSERT_EQ(fetched.exit_code, 0) << fetched.text;
      auto fetched_save = contents(player.save);
      auto fetched_mods = contents(player.mods);
      ASSERT_NE(fetched_save, old_save);

      auto listed = points();
      ASSERT_EQ(listed.size(), 2u) << listed.dump();
      const auto& mods_point = listed[0];  // newest first: the mods step runs second
      const auto& save_point = listed[1];
      std::string why =
          mode == Mode::cloud_folder ? "before fetch from cloud" : "before fetch from Supabase";
      EXPECT_EQ(save_point["folder"], "save");
      EXPECT_EQ(save_point["why"], why);
      EXPECT_EQ(save_point["path"], player.save.string());
      EXPECT_EQ(save_point["file_count"], 3);
      EXPECT_EQ(save_point["lifetime_earnings"], 1200.0);
      EXPECT_EQ(mods_point["folder"], "mods");
      EXPECT_EQ(mods_point["why"], why);
      EXPECT_TRUE(mods_point["lifetime_earnings"].is_null());
      EXPECT_EQ(player.archived(save_point), old_save);
      EXPECT_EQ(player.archived(mods_point), old_mods);
      auto id = save_point["id"].get<std::string>();
      EXPECT_EQ(fs::is_regular_file(restore_folder / (id + ".zip")), elsewhere);
      EXPECT_EQ(fs::is_directory(restore_folder / id), !elsewhere);

      auto restored = run("restore_point", {{"id", save_point["id"]}});
      ASSERT_EQ(restored.exit_code, 0) << restored.text;
      EXPECT_EQ(restored.text, "Save restored from " +
                                   restore::shown_time(save_point["when"].get<std::int64_t>()) +
                                   ".");
      EXPECT_EQ(contents(player.save), old_save);
      EXPECT_EQ(contents(player.mods), fetched_mods);

      auto after = points();
      ASSERT_EQ(after.size(), 3u);
      EXPECT_EQ(after[0]["why"], "before restore");
      EXPECT_EQ(after[0]["folder"], "save");
      EXPECT_EQ(after[0]["lifetime_earnings"], 500.0);
      EXPECT_EQ(player.archived(after[0]), fetched_save);

      // The restore is itself undone the same way.
      auto undone = run("restore_point", {{"id", after[0]["id"]}});
      ASSERT_EQ(undone.exit_code, 0) << undone.text;
      EXPECT_EQ(contents(player.save), fetched_save);
    }
}

std::uint64_t inode_of(const fs::path& file) {
  auto status = platform::file_status(file);
  return status ? status->inode : 0;
}

TEST(RestorePoints, StayAsTheyWereWhenTheGameWritesIntoFilesAFetchCarriedOver) {
  Player player(Mode::cloud_folder);
  auto cloud_mods = player.cloud / "Mods";
  std::vector<test::Snapshot> before;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Later than the folders a fetch makes, so each round's cloud copy is the newer.
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    make_mods(cloud_mods, "cloud " + std::to_string(round), now + 100 * round);
    write_file(cloud_mods / "UserData/Example.cfg", "cfg kept");
    test::set_mtime(cloud_mods / "UserData/Example.cfg", base);
    auto kept = player.mods / "UserData/Example.cfg";
    auto kept_inode = inode_of(kept);
    before.push_back(contents(player.mods));
    auto fetched = run("do_sync_pull", {{"target", "mods"}});
    ASSERT_EQ(fetched.exit_code, 0) << fetched.text;
    // Once a point holds the unchanged file from the point before it, the fetch carries the
    // folder's own file over instead of copying it.
    if (round == 3) {
      EXPECT_EQ(inode_of(kept), kept_inode);
    }
  }
  // The game rewrites every file in place.
  for (const auto& entry : fs::recursive_directory_iterator(player.mods))
    if (entry.is_regular_file()) write_file(entry.path(), "played");
  auto listed = points();
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(player.archived(listed[2 - round]), before[round]) << round;
}

TEST(RestorePoints, NoPointWhenNothingIsReplaced) {
  Player player(Mode::cloud_folder);
  fs::remove_all(player.save);
  player.newer_in_cloud();
  fs::remove_all(player.cloud / "Mods");
  auto fetched = run("do_sync_pull");
  ASSERT_EQ(fetched.exit_code, 0) << fetched.text;
  EXPECT_EQ(fetched.text, "Save fetched from cloud.");
  EXPECT_EQ(points(), Json::array());
}

TEST(RestorePoints, AFetchWhosePointCannotBeWrittenChangesNothing) {
  for (auto mode : {Mode::cloud_folder, Mode::supabase}) {
    SCOPED_TRACE(mode == Mode::cloud_folder ? "cloud folder" : "supabase");
    Player player(mode);
    player.newer_in_cloud();
    // A regular file where the restore folder belongs.
    write_file(player.home.data_home() / "Quindle/restore", "in the way");
    auto before_save = snapshot(player.save);
    auto before_mods = snapshot(player.mods);
    auto fetched = run("do_sync_pull", {{"force", true}});
    EXPECT_NE(fetched.exit_code, 0);
    EXPECT_EQ(fetched.text, test::on_windows() ? platform::os_error_text(183)  // already exists
                                               : "Not a directory (os error 20)");
    EXPECT_EQ(snapshot(player.save), before_save);
    EXPECT_EQ(snapshot(player.mods), before_mods);
    EXPECT_EQ(test::names_with_prefix(player.save.parent_path(), ".quindle"),
              std::vector<std::string>{});
  }
}

TEST(RestorePoints, RetentionDropsTheOldest) {
  Player player(Mode::cloud_folder);
  std::vector<std::string> ids;
  for (int i = 0; i < restore::kept_save_points; ++i) {
    auto kept = restore::keep_restore_point(FolderKind::save, restore::PointSide::local,
                                            player.save, player.save, "test", 1.0);
    ASSERT_TRUE(kept) << kept.error();
    ids.push_back(kept->id);
  }
  for (int i = 0; i < restore::kept_mods_points + 1; ++i) {
    auto kept = restore::keep_restore_point(FolderKind::mods, restore::PointSide::local,
                                            player.mods, player.mods, "test", {});
    ASSERT_TRUE(kept) << kept.error();
    ids.push_back(kept->id);
  }
  player.newer_in_cloud();
  auto fetched = run("do_sync_pull", {{"target", "save"}});
  ASSERT_EQ(fetched.exit_code, 0) << fetched.text;

  auto listed = points();
  std::vector<std::string> saves, mods;
  for (const auto& point : listed)
    (point["folder"] == "save" ? saves : mods).push_back(point["id"].get<std::string>());
  ASSERT_EQ(saves.size(), 20u);
  ASSERT_EQ(mods.size(), 3u);
  EXPECT_EQ(listed[0]["why"], "before fetch from cloud");
  // The oldest save point and the oldest mods point are gone, with their archives.
  EXPECT_EQ(saves.back(), ids[1]);
  EXPECT_EQ(mods.back(), ids[restore::kept_save_points + 1]);
  auto folder = player.home.data_home() / "Quindle/restore";
  for (const auto& gone : {ids[0], ids[restore::kept_save_points]})
    for (const auto& name : {gone, gone + ".json", gone + ".zip"})
      EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(folder / ids[1]));
  // The dropped trees are removed once the answer is given: the command's by itself, this
  // process's own when it empties its trash.
  folders::empty_trash();
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// Once retention drops the oldest point, a new point is made from its tree: nothing that tree
// holds apart from the folder may survive in the new point, and the new point must still not
// change when the game later writes into the fetched files.
TEST(RestorePoints, APointMadeFromADroppedPointsTreeHoldsExactlyTheFolder) {
  Player player(Mode::cloud_folder);
  auto mods = player.mods;
  auto rewrite = [](const fs::path& file, const std::string& text) {
    fs::remove_all(file);  // a new file, so that earlier points keep theirs
    write_file(file, text);
  };
  rewrite(mods / "same.txt", "same");
  rewrite(mods / "changed.txt", "before");
  rewrite(mods / "gone/deep/file.txt", "gone");
  rewrite(mods / "becomes_folder", "a file");
  rewrite(mods / "becomes_file/inner.txt", "inner");
  set_tree_mtime(mods, base);
  auto oldest = restore::keep_restore_point(FolderKind::mods, restore::PointSide::local, mods, mods,
                                            "test", {});
  ASSERT_TRUE(oldest) << oldest.error();
  std::vector<test::Snapshot> later;
  for (int i = 1; i < restore::kept_mods_points; ++i) {
    rewrite(mods / ("round" + std::to_string(i) + ".txt"), std::to_string(i));
    ASSERT_TRUE(restore::keep_restore_point(FolderKind::mods, restore::PointSide::local, mods, mods,
                                            "test", {}));
    later.push_back(contents(mods));
  }
  fs::remove_all(mods / "gone");
  fs::remove_all(mods / "becomes_folder");
  rewrite(mods / "becomes_folder/now.txt", "now a folder");
  rewrite(mods / "becomes_file", "now a file");
  rewrite(mods / "changed.txt", "after!");  // the same size, another time
  test::set_mtime(mods / "changed.txt", base + 5);
  rewrite(mods / "new/added.txt", "added");
  auto before_fetch = contents(mods);
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  make_mods(player.cloud / "Mods", "cloud", now + 100);
  auto fetched = run("do_sync_pull", {{"target", "mods"}});
  ASSERT_EQ(fetched.exit_code, 0) << fetched.text;
  for (const auto& entry : fs::recursive_directory_iterator(mods))
    if (entry.is_regular_file()) write_file(entry.path(), "played");

  auto listed = points();
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(restore::kept_mods_points)) << listed.dump();
  EXPECT_EQ(listed[0]["why"], "before fetch from cloud");
  EXPECT_EQ(player.archived(listed[0]), before_fetch);
  for (std::size_t i = 0; i < later.size(); ++i)
    EXPECT_EQ(player.archived(listed[later.size() - i]), later[i]) << i;
  auto folder = player.home.data_home() / "Quindle/restore";
  for (const auto& name : {oldest->id, oldest->id + ".json"})
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

TEST(RestorePoints, OnlyWellFormedKnownIdsAreRestored) {
  Player player(Mode::cloud_folder);
  auto kept = restore::keep_restore_point(FolderKind::save, restore::PointSide::local, player.save,
                                          player.save, "test", {});
  ASSERT_TRUE(kept) << kept.error();
  // A record beside the folder that a crafted id would reach.
  write_file(player.home.data_home() / "Quindle/x.json", "{}");
  auto before = snapshot(player.save);
  const std::string unknown = "000000000000001-0000000a";
  for (const std::string& id :
       {unknown, std::string("../x"), std::string("../../Quindle/x"), kept->id + "/",
        kept->id.substr(1), std::string(""), std::string("000000000000001-0000000A")}) {
    SCOPED_TRACE(id);
    auto restored = run("restore_point", {{"id", id}});
    EXPECT_EQ(restored.exit_code, 1);
    EXPECT_EQ(restored.text, "No such restore point");
  }
  auto missing = run("restore_point");
  EXPECT_EQ(missing.text,
            "invalid args `id` for command `restore_point`: command restore_point missing "
            "required key id");
  EXPECT_EQ(snapshot(player.save), before);
  EXPECT_EQ(points().size(), 1u);
}

TEST(RestorePoints, AnUploadKeepsTheCloudSaveAndRestoringItUploadsIt) {
  Player player(Mode::supabase);
  player.newer_in_cloud();
  auto cloud_save = *player.server.object("Save.zip");
  make_save(player.save, "1500", "newer local", base + 120);
  auto uploaded = run("do_sync_push", {{"target", "save"}});
  ASSERT_EQ(uploaded.exit_code, 0) << uploaded.text;
  ASSERT_NE(*player.server.object("Save.zip"), cloud_save);

  auto listed = points();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["why"], "before upload");
  EXPECT_EQ(listed[0]["side"], "bucket");
  EXPECT_EQ(listed[0]["folder"], "save");
  EXPECT_EQ(player.archive_of(listed[0]), cloud_save);

  auto local = snapshot(player.save);
  auto restored = run("restore_point", {{"id", listed[0]["id"]}});
  ASSERT_EQ(restored.exit_code, 0) << restored.text;
  EXPECT_EQ(restored.text, "Cloud save restored from " +
                               restore::shown_time(listed[0]["when"].get<std::int64_t>()) + ".");
  EXPECT_EQ(*player.server.object("Save.zip"), cloud_save);
  EXPECT_EQ(snapshot(player.save), local);
  // What the restore replaced in the bucket is kept in turn.
  auto after = points();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["why"], "before restore");
  EXPECT_EQ(after[0]["side"], "bucket");
}

}  // namespace
}  // namespace quindle
