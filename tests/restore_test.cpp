#include "restore/restore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/outcomes.h"
#include "archive/archive.h"
#include "folders/swap.h"
#include "platform/disk.h"
#include "platform/os_error.h"
#include "settings/settings.h"
#include "support/cli.h"
#include "support/fake_disk.h"
#include "support/os.h"
#include "support/recording_progress.h"
#include "support/results.h"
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
                                   app::shown_time(save_point["when"].get<std::int64_t>()) + ".");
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
  // Five rounds: from the fourth on, the previous point's file is shared with the point before it.
  constexpr int rounds = 5;
  for (int round = 1; round <= rounds; ++round) {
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
    // Once a point holds the unchanged file from the point before it, every fetch carries the
    // folder's own file over instead of copying it.
    if (round >= 3) {
      EXPECT_EQ(inode_of(kept), kept_inode);
    }
  }
  // The game rewrites every file in place.
  for (const auto& entry : fs::recursive_directory_iterator(player.mods))
    if (entry.is_regular_file()) write_file(entry.path(), "played");
  // A mods folder keeps its three newest points.
  auto listed = points();
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  for (int newest = 0; newest < 3; ++newest)
    EXPECT_EQ(player.archived(listed[newest]), before[rounds - 1 - newest]) << newest;
}

// Every entry below root with its time, folders' included, and each file's content.
test::Snapshot with_folder_times(const fs::path& root) {
  auto entries = snapshot(root);
  for (auto& [name, entry] : entries)
    if (entry == "dir") entry += " " + std::to_string(test::mtime_nanoseconds(root / name));
  entries["."] = "dir " + std::to_string(test::mtime_nanoseconds(root));
  return entries;
}

// Fetches that change one deep folder replace that folder alone; each point is still the whole
// folder as it was, folder times included, and none shares a file with the live folder.
TEST(RestorePoints, FetchesThatChangeOneFolderKeepTheWholeFolderAndShareNothingWithIt) {
  Player player(Mode::cloud_folder);
  auto cloud_mods = player.cloud / "Mods";
  write_file(player.mods / "Mods/Deep/Inner/Changing.json", "0");
  write_file(player.mods / "Mods/Deep/Inner/Still.json", "still");
  write_file(player.mods / "UserData/Other/Kept.cfg", "kept");
  set_tree_mtime(player.mods, base);
  std::vector<test::Snapshot> before;
  std::uint64_t untouched_folder = 0;
  constexpr int rounds = 5;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(cloud_mods);
    fs::create_directories(player.cloud);
    test::copy_keeping_times(player.mods, cloud_mods);
    auto changing = cloud_mods / "Mods/Deep/Inner/Changing.json";
    fs::remove(changing);
    write_file(changing, std::to_string(round));
    test::set_mtime(changing, base + 100 * round);
    before.push_back(with_folder_times(player.mods));
    auto fetched = run("do_sync_pull", {{"target", "mods"}});
    ASSERT_EQ(fetched.exit_code, 0) << fetched.text;
    EXPECT_EQ(snapshot(player.mods), snapshot(cloud_mods));
    // Once a point lies beside it, the rest of the folder is left where it is.
    if (round == 2) untouched_folder = inode_of(player.mods / "UserData/Other");
    if (round > 2) {
      EXPECT_EQ(inode_of(player.mods / "UserData/Other"), untouched_folder);
    }
    // The record holds both sides as they now are.
    for (const auto* command : {"do_sync_pull", "do_sync_push"})
      EXPECT_TRUE(run(command, {{"target", "mods"}}).text.starts_with("Nothing new")) << command;
  }
  std::set<std::uint64_t> live;
  for (const auto& entry : fs::recursive_directory_iterator(player.mods))
    if (entry.is_regular_file()) {
      live.insert(inode_of(entry.path()));
    }
  auto listed = points();
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  auto folder = player.home.data_home() / "Quindle/restore";
  for (int newest = 0; newest < 3; ++newest) {
    auto tree = folder / listed[newest]["id"].get<std::string>();
    EXPECT_EQ(with_folder_times(tree), before[rounds - 1 - newest]) << newest;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
      if (entry.is_regular_file()) {
        EXPECT_FALSE(live.contains(inode_of(entry.path()))) << entry.path();
      }
  }
}

// A fetch of one changed folder whose point cannot be linked is made whole instead, and keeps its
// point as an archive.
TEST(RestorePoints, AFetchOfOneFolderWhosePointCannotBeLinkedIsMadeWhole) {
  Player player(Mode::cloud_folder);
  auto cloud_mods = player.cloud / "Mods";
  make_mods(cloud_mods, "cloud", base + 60);
  ASSERT_EQ(run("do_sync_pull", {{"target", "mods"}}).exit_code, 0);
  write_file(cloud_mods / "Mods/Example.dll", "newer");
  test::set_mtime(cloud_mods / "Mods/Example.dll", base + 120);
  auto before = contents(player.mods);
  test::FaultyDisk disk;
  test::ScopedDisk in_use(disk);
  disk.fail(test::DiskOp::hard_link, "Operation not permitted (os error 1)", "restore");
  auto fetched = app::invoke("do_sync_pull", {{"target", "mods"}});
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(snapshot(player.mods), snapshot(cloud_mods));
  auto listed = points();
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(player.archived(listed[0]), before);
  EXPECT_TRUE(fs::exists(player.home.data_home() / "Quindle/restore" /
                         (listed[0]["id"].get<std::string>() + ".zip")));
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
                               app::shown_time(listed[0]["when"].get<std::int64_t>()) + ".");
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

namespace quindle {
namespace {

// The ids of the points, newest first.
std::vector<std::string> point_ids() {
  std::vector<std::string> ids;
  for (const auto& point : points()) ids.push_back(point["id"].get<std::string>());
  return ids;
}

TEST(RestorePoints, FailedAndCancelledFetchesTakeNothingAwayAndAddNothing) {
  for (auto mode : {Mode::cloud_folder, Mode::supabase}) {
    SCOPED_TRACE(mode == Mode::cloud_folder ? "cloud folder" : "supabase");
    Player player(mode);
    // Five real fetches, each keeping the save as it was (earnings 100 to 500).
    for (int round = 1; round <= 5; ++round) {
      make_save(player.save, std::to_string(round * 100), "played", base + round * 100);
      fs::remove(player.home.data_home() / "Quindle/sync_state.json");
      player.newer_in_cloud();
      auto cloud = mode == Mode::cloud_folder ? player.cloud / "Save" : player.scratch / "Save";
      set_tree_mtime(cloud, base + round * 100 + 50);
      if (mode == Mode::supabase)
        player.server.put("Save.zip", *archive::pack_folder(cloud),
                          test::rfc3339(std::chrono::sys_time<std::chrono::milliseconds>(
                              std::chrono::seconds(base + round * 100 + 50))));
      ASSERT_EQ(run("do_sync_pull", {{"target", "save"}, {"force", true}}).exit_code, 0);
    }
    auto kept = point_ids();
    ASSERT_EQ(kept.size(), 5u);
    auto live = snapshot(player.save);

    // Twenty fetches that fail or are stopped, each after deciding to replace the save. Windows has
    // no pipes to break a cloud folder with: there every attempt is stopped.
    bool can_break = mode == Mode::supabase || !test::on_windows();
    auto broken = [&] {
      if (mode == Mode::supabase) {
        player.server.put("Save.zip", "not a zip", "2099-01-01T00:00:00.000Z");
      } else if (!fs::exists(player.cloud / "Save/SaveGame_1/pipe")) {
        test::make_fifo(player.cloud / "Save/SaveGame_1/pipe");
        set_tree_mtime(player.cloud / "Save", base + 10'000);
      }
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (attempt % 2 == 0 && can_break) {
        broken();
        auto failed = run("do_sync_pull", {{"target", "save"}});
        EXPECT_NE(failed.exit_code, 0) << failed.text;
      } else {
        fs::remove(player.cloud / "Save/SaveGame_1/pipe");
        player.newer_in_cloud();
        if (mode == Mode::cloud_folder)
          set_tree_mtime(player.cloud / "Save", base + 20'000);
        else
          player.server.put("Save.zip", *player.server.object("Save.zip"),
                            "2099-01-01T00:00:00.000Z");
        test::RecordingProgress stopping(1);
        auto cancelled =
            app::invoke("do_sync_pull", {{"target", "save"}, {"force", true}}, stopping);
        EXPECT_EQ(cancelled, Result<app::Json>(fail("Fetch cancelled.")))
            << (cancelled ? cancelled->dump() : cancelled.error().text);
      }
    }
    EXPECT_EQ(point_ids(), kept);
    EXPECT_EQ(snapshot(player.save), live);
    // The game saves again, writing through the file itself: no point shares its files.
    auto earnings = [&](const Json& point) {
      auto unpacked = player.scratch / ("unpacked-" + point["id"].get<std::string>());
      EXPECT_TRUE(archive::unpack_archive(player.archive_of(point), unpacked));
      return read_file(unpacked / "SaveGame_1/Money.json");
    };
    std::vector<std::string> before;
    for (const auto& point : points()) before.push_back(earnings(point));
    write_file(player.save / "SaveGame_1/Money.json", R"({"LifetimeEarnings":6000})");
    std::vector<std::string> after;
    for (const auto& point : points()) after.push_back(earnings(point));
    EXPECT_EQ(after, before);
  }
}

TEST(RestorePoints, BigModsNeverPushOutSavePointsAndTheNewestOfAFolderStays) {
  if (test::on_windows()) GTEST_SKIP() << "makes sparse files";
  Player player(Mode::cloud_folder);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(restore::keep_restore_point(FolderKind::save, restore::PointSide::local,
                                            player.save, player.save, "test", i * 100.0));
  // A 700 MB mods folder of one sparse file: its points link it, so they cost no disk here, but
  // they count at their files' size.
  auto big = player.mods / "Mods/Big.bin";
  {
    write_file(big, "");
    fs::resize_file(big, std::uint64_t{700} << 20);
  }
  for (int i = 0; i < 3; ++i) {
    fs::resize_file(big, (std::uint64_t{700} << 20) + i);  // each point of another folder state
    ASSERT_TRUE(restore::keep_restore_point(FolderKind::mods, restore::PointSide::local,
                                            player.mods, player.mods, "test", {}));
  }
  int saves = 0, mods = 0;
  for (const auto& point : points()) (point["folder"] == "save" ? saves : mods) += 1;
  EXPECT_EQ(saves, 5);
  // Three points of 700 MB are over the 2 GiB the mods may take: the oldest goes.
  EXPECT_EQ(mods, 2);
  // One huge point alone stays whatever its size: it is its folder's newest.
  fs::resize_file(big, std::uint64_t{3} << 30);
  auto newest = restore::keep_restore_point(FolderKind::mods, restore::PointSide::local,
                                            player.mods, player.mods, "test", {});
  ASSERT_TRUE(newest);
  EXPECT_EQ(points()[0]["id"], newest->id);
}

TEST(RestorePoints, TheOrderOfPointsIsTheOrderTheyWereMadeWhateverTheClock) {
  Player player(Mode::cloud_folder);
  // Twenty points made while the clock ran a day ahead: their ids carry the later time.
  auto place = player.home.data_home() / "Quindle/restore";
  for (int i = 0; i < restore::kept_save_points; ++i) {
    make_save(player.save, std::to_string(10 + i), "ahead", base + i);
    auto kept = restore::keep_restore_point(FolderKind::save, restore::PointSide::local,
                                            player.save, player.save, "test", 10.0 + i);
    ASSERT_TRUE(kept);
    auto ahead = std::to_string(std::stoll(kept->id.substr(0, 15)) + 86'400'000);
    auto id = std::string(15 - ahead.size(), '0') + ahead + kept->id.substr(15);
    auto record = Json::parse(read_file(place / (kept->id + ".json")));
    record["id"] = id;
    write_file(place / (id + ".json"), record.dump());
    fs::remove(place / (kept->id + ".json"));
    fs::rename(place / kept->id, place / id);
  }
  // With the clock right again, a fetch replaces a 5000 save with a 10 one.
  make_save(player.save, "5000", "ours", base + 500);
  player.newer_in_cloud();
  set_tree_mtime(player.cloud / "Save", base + 600);
  ASSERT_EQ(run("do_sync_pull", {{"target", "save"}, {"force", true}}).exit_code, 0);
  auto listed = points();
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(restore::kept_save_points));
  EXPECT_EQ(listed[0]["lifetime_earnings"], 5000.0);
  // The oldest made, not the oldest by the clock, went.
  for (const auto& point : listed) EXPECT_NE(point["lifetime_earnings"], 10.0);
}

TEST(RestorePoints, APointOfAnotherFolderGoesBackOnlyWhereItWasTakenAndSaysSo) {
  Player player(Mode::cloud_folder);
  auto old_save = snapshot(player.save);
  // The point's files are its own, as those of a tree a fetch set aside.
  auto set_aside = player.scratch / "set-aside";
  test::copy_keeping_times(player.save, set_aside);
  ASSERT_TRUE(restore::keep_restore_point(FolderKind::save, restore::PointSide::local, player.save,
                                          set_aside, "test", {}));
  // The player moves the save folder setting elsewhere.
  auto moved = player.home.root() / "game/OtherSaves";
  make_save(moved, "9", "elsewhere", base);
  auto config = load_config();
  ASSERT_TRUE(config);
  config->save_path = moved.string();
  ASSERT_TRUE(save_config(*config));
  make_save(player.save, "1", "changed since", base + 5);
  auto before_moved = snapshot(moved);
  auto listed = points();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["current"], false);
  auto id = listed[0]["id"].get<std::string>();

  auto refused = test::run_cli({"restore", id});
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_NE(refused.err.find("taken from " + player.save.string()), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--to-recorded-path"), std::string::npos);
  EXPECT_EQ(snapshot(moved), before_moved);

  auto restored = test::run_cli({"restore", id, "--to-recorded-path"});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_NE(restored.out.find(" to " + player.save.string() + "."), std::string::npos)
      << restored.out;
  EXPECT_EQ(snapshot(player.save), old_save);
  EXPECT_EQ(snapshot(moved), before_moved);
}

}  // namespace
}  // namespace quindle
