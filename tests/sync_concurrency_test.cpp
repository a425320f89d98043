// Two commands of one user at once, as the window and quindle-cli (or two windows) can start
// them: each must either do its whole job or refuse with "Another fetch or upload is running",
// and no save slot may go missing while a command reports success.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "folders/swap.h"
#include "game/save_fix_up.h"
#include "settings/settings.h"
#include "support/cli.h"
#include "support/os.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using test::contents;
using test::Snapshot;

// Each round starts the two commands in the other order after a random delay. Under wine a round
// takes seconds rather than a fraction of one, so the Windows build asks for fewer through
// QUINDLE_CONCURRENCY_ROUNDS (tests/CMakeLists.txt); every round checks the same.
int rounds() {
  constexpr int usual = 20;
  auto asked = test::get_env("QUINDLE_CONCURRENCY_ROUNDS");
  if (!asked) return usual;
  int count = std::atoi(asked->c_str());
  return count > 0 ? count : usual;
}

constexpr std::int64_t old_time = 1'700'000'000;
constexpr std::int64_t new_time = old_time + 3600;
constexpr auto new_time_text = "2023-11-14T23:13:20Z";  // new_time
constexpr auto busy = "Another fetch or upload is running";

// A save of three slots, or a mods folder, of a few hundred small files.
void make_tree(const fs::path& root, const std::string& flavour, std::int64_t seconds) {
  for (int slot = 1; slot <= 3; ++slot)
    for (int file = 0; file < 80; ++file)
      test::write_file(root / ("SaveGame_" + std::to_string(slot)) / "Objects" /
                           ("Item" + std::to_string(file) + ".json"),
                       flavour + " " + std::to_string(slot * 1000 + file));
  test::set_tree_mtime(root, seconds);
}

Snapshot fetched_save(const fs::path& cloud_tree) {
  auto expected = contents(cloud_tree);
  for (int slot = 1; slot <= 3; ++slot)
    expected["SaveGame_" + std::to_string(slot) + "/Variables/HasExitedRV.json"] =
        std::string(game::exited_rv_record);
  return expected;
}

void copy_tree(const fs::path& from, const fs::path& to, std::int64_t seconds) {
  fs::remove_all(to);
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive);
  test::set_tree_mtime(to, seconds);
}

struct Command {
  std::string name;
  std::string args;
  std::string message;  // its answer when it ran
};

struct Ran {
  int exit_code;
  std::string text;
};

Ran ran(const test::CliOutput& output) {
  if (output.exit_code != 0) {
    auto text = output.err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return {output.exit_code, text};
  }
  auto answer = nlohmann::json::parse(output.out, nullptr, false);
  return {0, answer.is_object() ? answer.value("message", output.out) : output.out};
}

// Starts a, then b after the delay, as two processes; answers both outcomes.
std::pair<Ran, Ran> run_both(const Command& a, const Command& b, std::chrono::milliseconds delay) {
  test::CliOutput first;
  std::thread starter([&] { first = test::invoke_cli(a.name, a.args); });
  std::this_thread::sleep_for(delay);
  auto second = test::invoke_cli(b.name, b.args);
  starter.join();
  return {ran(first), ran(second)};
}

// Whatever the order, each command either did its whole job or refused, touching nothing.
struct Check {
  Command command;
  std::function<Snapshot()> state;  // what the command changes
  Snapshot before;
  Snapshot done;
};

// Names the first entry missing, extra or different, from each side.
std::string first_difference(const Snapshot& found, const Snapshot& wanted) {
  std::string told;
  for (const auto& [name, entry] : wanted) {
    auto there = found.find(name);
    if (there == found.end()) {
      told = name + " is missing";
      break;
    }
    if (there->second != entry) {
      told = name + " holds \"" + there->second + "\"";
      break;
    }
  }
  for (const auto& [name, entry] : found)
    if (!wanted.count(name)) return told + "; " + name + " is extra";
  return told;
}

void expect_whole_or_refused(const Check& check, const Ran& outcome) {
  SCOPED_TRACE(check.command.name + " " + check.command.args);
  auto state = check.state();
  if (outcome.exit_code == 0) {
    EXPECT_EQ(outcome.text, check.command.message);
    EXPECT_EQ(state.size(), check.done.size());
    EXPECT_TRUE(state == check.done) << "a command reported success without its whole tree: "
                                     << first_difference(state, check.done);
  } else {
    EXPECT_EQ(outcome.text, busy);
    EXPECT_TRUE(state == check.before);
  }
}

// Each commit flushes its file system; on a memory file system that costs nothing, which keeps
// the rounds quick on a busy disk.
struct OnMemoryFileSystem {
  test::ScopedEnv env;
  OnMemoryFileSystem() {
    if (fs::is_directory("/dev/shm")) env.set("TMPDIR", "/dev/shm");
  }
};

// The user, the templates of old and new trees, and the folders the commands work on.
struct Trees {
  OnMemoryFileSystem memory;
  test::IsolatedHome home;
  // Each round starts as a first sync: without a record the times decide.
  void forget_syncs() const { fs::remove(home.data_home() / "Quindle/sync_state.json"); }
  test::TempDir templates;
  fs::path save = home.root() / "game/Saves";
  fs::path mods = home.root() / "game/Mods";
  fs::path old_save = templates / "old-save", new_save = templates / "new-save";
  fs::path old_mods = templates / "old-mods", new_mods = templates / "new-mods";

  Trees() {
    make_tree(old_save, "old save", old_time);
    make_tree(new_save, "new save", new_time);
    make_tree(old_mods, "old mods", old_time);
    make_tree(new_mods, "new mods", new_time);
  }
};

void run_rounds(const std::function<void()>& reset, const std::vector<Check>& checks) {
  std::mt19937 random(20261216);
  for (int round = 0, count = rounds(); round < count; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    reset();
    bool swapped = round % 2 == 1;
    const auto& a = checks[swapped ? 1 : 0];
    const auto& b = checks[swapped ? 0 : 1];
    auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 120)(random));
    auto [first, second] = run_both(a.command, b.command, delay);
    expect_whole_or_refused(a, first);
    expect_whole_or_refused(b, second);
    if (testing::Test::HasFailure()) break;
  }
}

// A fetch of the save, which turns it from the old tree into the new one with the fix-up made.
Check save_fetch(const Trees& setup, const char* answer) {
  return {{"do_sync_pull", R"({"target":"save"})", answer},
          [&setup] { return contents(setup.save); },
          contents(setup.old_save),
          fetched_save(setup.new_save)};
}

// A fetch of the mods, which turns them from the old tree into the new one.
Check mods_fetch(const Trees& setup, const char* answer) {
  return {{"do_sync_pull", R"({"target":"mods"})", answer},
          [&setup] { return contents(setup.mods); },
          contents(setup.old_mods),
          contents(setup.new_mods)};
}

// A player with cloud-folder settings, a save to fetch, and what each round starts from.
struct CloudPlayer {
  Trees setup;
  fs::path cloud = setup.home.root() / "Drive/Quindle";
  Check fetch_save = save_fetch(setup, "Save fetched from cloud.");

  CloudPlayer() {
    SyncConfig config;
    config.save_path = setup.save.string();
    config.mods_path = setup.mods.string();
    config.cloud_path = cloud.string();
    EXPECT_TRUE(save_config(config));
  }

  void reset(std::int64_t local_mods_time, std::int64_t cloud_mods_time) {
    setup.forget_syncs();
    copy_tree(setup.old_save, setup.save, old_time);
    copy_tree(setup.new_save, cloud / "Save", new_time);
    copy_tree(setup.old_mods, setup.mods, local_mods_time);
    copy_tree(setup.new_mods, cloud / "Mods", cloud_mods_time);
  }
};

TEST(SyncConcurrency, CloudFolderFetchBesideUpload) {
  CloudPlayer player;
  auto& setup = player.setup;
  Check upload_mods{{"do_sync_push", R"({"target":"mods"})", "Mods uploaded to cloud."},
                    [&] { return contents(player.cloud / "Mods"); },
                    contents(setup.new_mods),
                    contents(setup.old_mods)};
  run_rounds([&] { player.reset(new_time, old_time); }, {player.fetch_save, upload_mods});
}

TEST(SyncConcurrency, CloudFolderFetchBesideFetch) {
  CloudPlayer player;
  run_rounds([&] { player.reset(old_time, new_time); },
             {player.fetch_save, mods_fetch(player.setup, "Mods fetched from cloud.")});
}

// A player with Supabase settings against the test server, which holds a newer save and newer
// mods; the upload's old stored mods and the fetch's newer ones are the same archive.
struct SupabasePlayer {
  Trees setup;
  test::StorageServer server;
  Check fetch_save = save_fetch(setup, "Save fetched from Supabase.");

  SupabasePlayer() {
    SyncConfig config;
    config.save_path = setup.save.string();
    config.mods_path = setup.mods.string();
    config.supabase_url = server.url();
    config.supabase_key = server.key();
    config.bucket_name = server.bucket();
    EXPECT_TRUE(save_config(config));
    server.put("Save.zip", packed(setup.new_save), new_time_text);
  }

  static std::string packed(const fs::path& tree) {
    auto bytes = archive::pack_folder(tree);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : std::string();
  }

  void reset() {
    setup.forget_syncs();
    copy_tree(setup.old_save, setup.save, old_time);
    copy_tree(setup.old_mods, setup.mods, old_time);
    server.put("Mods.zip", packed(setup.new_mods), new_time_text);
  }
};

TEST(SyncConcurrency, SupabaseFetchBesideUpload) {
  SupabasePlayer player;
  auto& setup = player.setup;
  auto stored_mods = [&] {
    test::TempDir unpacked;
    auto bytes = player.server.object("Mods.zip");
    if (!bytes || !archive::unpack_archive(*bytes, unpacked / "mods")) return Snapshot{};
    return contents(unpacked / "mods");
  };
  Check upload_mods{{"do_sync_push", R"({"target":"mods"})", "Mods uploaded to Supabase."},
                    stored_mods,
                    contents(setup.new_mods),
                    contents(setup.old_mods)};
  run_rounds([&] { player.reset(); }, {player.fetch_save, upload_mods});
}

TEST(SyncConcurrency, SupabaseFetchBesideFetch) {
  SupabasePlayer player;
  run_rounds([&] { player.reset(); },
             {player.fetch_save, mods_fetch(player.setup, "Mods fetched from Supabase.")});
}

}  // namespace
}  // namespace quindle
