// Settings a new player gets wrong, and folders that are not what they should be: each fetch or
// upload fails with a text that says what is wrong and where, never as success, and changes
// nothing on either side.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "support/cli.h"
#include "support/os.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::write_file;

// The key the test server accepts, shared by the tests further down, as the unnamed namespace
// reopened there is the same one.
constexpr auto key = "sb_secret_setup";

// One row of the table below. Each part in says must be found somewhere in standard error; their
// order and the words between them are left free.
struct Mistake {
  const char* name;
  const char* command;  // do_sync_pull or do_sync_push
  // Turns the good settings into the mistaken ones, and the folders into the mistaken ones.
  std::function<void(json& config, const fs::path& root, const test::StorageServer& server)> make;
  // What the error must say; "<root>" stands for the test's folder.
  std::vector<std::string> says;
};

// Replaces each "<root>", 6 characters long, searching from the start again every time. The root
// itself must not contain that text, or the loop would never end.
std::string replaced(std::string text, const std::string& root) {
  for (auto at = text.find("<root>"); at != std::string::npos; at = text.find("<root>"))
    text.replace(at, 6, root);
  return text;
}

// Takes out the three bucket settings as well, so that the cloud folder is the only destination
// configured.
void use_cloud_folder(json& config, const fs::path& cloud) {
  config.erase("supabase_url");
  config.erase("supabase_key");
  config.erase("bucket_name");
  config["cloud_path"] = cloud.string();
}

// Each row starts from good settings and folders, applies one mistake, stores the result with
// set_config and runs the command. It must exit with 1, say each expected part, and leave the
// folders and the bucket as they were.
TEST(SetupMistakes, EachFailsSayingWhatAndWhereAndChangesNothing) {
  const std::vector<Mistake> mistakes = {
      {"a bucket that does not exist",
       "do_sync_pull",
       [](json& config, const fs::path&, const test::StorageServer&) {
         config["bucket_name"] = "savez";
       },
       {"Bucket \"savez\" not found"}},
      {"a bucket that does not exist, on upload",
       "do_sync_push",
       [](json& config, const fs::path&, const test::StorageServer&) {
         config["bucket_name"] = "savez";
       },
       {"Bucket \"savez\" not found"}},
      {"a wrong key",
       "do_sync_pull",
       [](json& config, const fs::path&, const test::StorageServer&) {
         // The expected text stops after "(HTTP " so that the test does not depend on which status
         // the server refuses with.
         config["supabase_key"] = "sb_secret_typo";
       },
       {"The Supabase key was refused (HTTP ", "check it in Settings"}},
      {"an address without https://",
       "do_sync_pull",
       [](json& config, const fs::path&, const test::StorageServer& server) {
         config["supabase_url"] = server.url().substr(std::string("http://").size());
       },
       {"has no scheme"}},
      {"only the Supabase address filled in",
       "do_sync_pull",
       [](json& config, const fs::path&, const test::StorageServer&) {
         // An address on its own is half a setup, and the message must name what is still missing.
         config.erase("supabase_key");
         config.erase("bucket_name");
       },
       {"Supabase", "key", "bucket name", "not set"}},
      {"a cloud folder that is not there",
       "do_sync_pull",
       [](json& config, const fs::path& root, const test::StorageServer&) {
         // Nothing creates Drive, so the fetch must report the folder as missing rather than treat
         // it as an empty cloud.
         use_cloud_folder(config, root / "Drive/Quindle");
       },
       {"Cloud folder <root>/Drive/Quindle not found \u2013 is it mounted?"}},
      {"a cloud folder on a drive that is not there, on upload",
       "do_sync_push",
       [](json& config, const fs::path& root, const test::StorageServer&) {
         // An upload might be expected to create its target, but here even the parent is missing,
         // as with an unmounted drive. The message must name both paths, and the snapshots taken
         // around the command show that neither was created.
         use_cloud_folder(config, root / "Drive/Quindle");
       },
       {"<root>/Drive/Quindle", "<root>/Drive"}},
      {"a dangling link in the save folder, to a cloud folder",
       "do_sync_push",
       [](json& config, const fs::path& root, const test::StorageServer&) {
         // The cloud folder is complete here, so that the link in the save folder is the only
         // reason left to fail.
         fs::create_directories(root / "Drive/Quindle/Save");
         fs::create_directories(root / "Drive/Quindle/Mods");
         use_cloud_folder(config, root / "Drive/Quindle");
         fs::create_symlink(root / "gone.json", root / "game/Saves/SaveGame_1/Link.json");
       },
       {"<root>/game/Saves/SaveGame_1/Link.json"}},
      {"a dangling link in the save folder, to a bucket",
       "do_sync_push",
       [](json&, const fs::path& root, const test::StorageServer&) {
         // The settings stay good; the link points at a file that is never made. The upload must
         // name the link rather than leave it out and report success.
         fs::create_symlink(root / "gone.json", root / "game/Saves/SaveGame_1/Link.json");
       },
       {"<root>/game/Saves/SaveGame_1/Link.json"}},
      {"a save folder setting that names a file",
       "do_sync_push",
       [](json& config, const fs::path& root, const test::StorageServer&) {
         // The path exists, so a check for existence alone would let it through; it has to be a
         // folder.
         config["save_path"] = (root / "game/Saves/SaveGame_1/Money.json").string();
       },
       {"<root>/game/Saves/SaveGame_1/Money.json"}},
  };
  for (const auto& mistake : mistakes) {
    SCOPED_TRACE(mistake.name);
    // Rows that make links are recognised by the word "link" in their name, so a new row of that
    // kind needs it there to be skipped on Windows.
    if (test::on_windows() && std::string(mistake.name).find("link") != std::string::npos)
      continue;  // links need rights a Windows test user may not have
    test::StorageServer server(key);
    test::IsolatedHome home;
    const auto& root = home.root();
    write_file(root / "game/Saves/SaveGame_1/Money.json", R"({"LifetimeEarnings":100})");
    write_file(root / "game/Mods/Mods/Example.dll", "dll");
    json config = {{"save_path", (root / "game/Saves").string()},
                   {"mods_path", (root / "game/Mods").string()},
                   {"supabase_url", server.url()},
                   {"supabase_key", key},
                   {"bucket_name", server.bucket()}};
    mistake.make(config, root, server);
    // Saving the mistaken settings must succeed: they are judged when a fetch or upload uses them,
    // not when they are stored.
    auto saved = test::invoke_cli("set_config", json{{"config", config}}.dump());
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    // A tree that does not exist is left out of the list, so a Drive folder created by the command
    // would lengthen the list and fail the comparison.
    auto folders = [&] {
      std::vector<test::Snapshot> trees;
      for (const char* tree : {"game", "Drive"})
        if (fs::exists(root / tree)) trees.push_back(test::snapshot(root / tree));
      return trees;
    };
    auto objects = [&] { return std::pair{server.object("Save.zip"), server.object("Mods.zip")}; };
    // Taken after the mistake was made and the settings saved, so that only what the command
    // itself does can show as a difference.
    auto before = folders();
    auto stored = objects();

    auto output = test::invoke_cli(mistake.command);
    EXPECT_EQ(output.exit_code, 1) << output.out;
    // All parts are checked even after one is missing, so a single run shows everything the
    // message lacks.
    for (const auto& part : mistake.says)
      EXPECT_NE(output.err.find(replaced(part, root.string())), std::string::npos)
          << output.err << " does not say " << part;
    EXPECT_EQ(folders(), before);
    EXPECT_EQ(objects(), stored);
  }
}

}  // namespace
}  // namespace quindle

namespace quindle {
namespace {

TEST(DamagedCloudSave, AnUploadGoesOnAndAFetchFailsReplacingNothing) {
  test::StorageServer server(key);
  test::IsolatedHome home;
  const auto& root = home.root();
  write_file(root / "game/Saves/SaveGame_1/Money.json", R"({"LifetimeEarnings":100})");
  write_file(root / "game/Mods/Mods/Example.dll", "dll");
  json config = {{"save_path", (root / "game/Saves").string()},
                 {"mods_path", (root / "game/Mods").string()},
                 {"supabase_url", server.url()},
                 {"supabase_key", key},
                 {"bucket_name", server.bucket()}};
  ASSERT_EQ(test::invoke_cli("set_config", json{{"config", config}}.dump()).exit_code, 0);

  // A fetch of the damaged archive fails with what is wrong with it.
  server.put("Save.zip", "not a zip at all", "2099-01-01T00:00:00.000Z");
  // Covers the mods as well as the save, so a fetch that touched either folder before failing
  // would be noticed.
  auto before = test::snapshot(root / "game");
  // Only the save is asked for, because the bucket holds no Mods.zip and the failure has to come
  // from the damaged archive.
  auto fetched = test::invoke_cli("do_sync_pull", R"({"target":"save"})");
  EXPECT_EQ(fetched.exit_code, 1) << fetched.out;
  // Only asks for some text on standard error; the wording is left free.
  EXPECT_FALSE(fetched.err.empty());
  EXPECT_EQ(test::snapshot(root / "game"), before);

  // The guard cannot read the cloud's progress, so it stands aside, and the upload replaces it.
  auto uploaded = test::invoke_cli("do_sync_push", R"({"target":"save","force":false})");
  ASSERT_EQ(uploaded.exit_code, 0) << uploaded.err;
  // Shows that the damaged object was replaced, without looking into the new archive.
  EXPECT_NE(server.object("Save.zip"), std::optional<std::string>("not a zip at all"));
}

}  // namespace
}  // namespace quindle

namespace quindle {
namespace {

// Fetch all: the save is replaced, then the mods fail. The answer tells both, offers the save's
// restore point, and fails.
TEST(FetchAll, AFailureAfterTheSaveWasFetchedTellsWhatWasDone) {
  // Runs once against a folder and once against the bucket, each time with a good save and mods
  // that cannot be fetched, as both ways have to give the same kind of answer.
  for (bool supabase : {false, true}) {
    SCOPED_TRACE(supabase ? "supabase" : "cloud folder");
    if (!supabase && test::on_windows()) continue;  // makes a symbolic link
    test::StorageServer server(key);
    test::IsolatedHome home;
    const auto& root = home.root();
    write_file(root / "game/Saves/SaveGame_1/Money.json", R"({"LifetimeEarnings":100})");
    write_file(root / "game/Mods/Mods/Example.dll", "dll");
    // Dates the local files back, so that the cloud's copies are newer than they are in both
    // variants.
    test::set_tree_mtime(root / "game", 1'700'000'000);
    json config = {{"save_path", (root / "game/Saves").string()},
                   {"mods_path", (root / "game/Mods").string()}};
    if (supabase) {
      config.update({{"supabase_url", server.url()},
                     {"supabase_key", key},
                     {"bucket_name", server.bucket()}});
      write_file(root / "cloud/SaveGame_1/Money.json", R"({"LifetimeEarnings":900})");
      // The cloud folder packed here only supplies the contents of a valid archive and is not in
      // the settings. Mods.zip next to it is no archive at all, so the save can be fetched and the
      // mods cannot.
      server.put("Save.zip", *archive::pack_folder(root / "cloud"), "2099-01-01T00:00:00.000Z");
      server.put("Mods.zip", "not a zip", "2099-01-01T00:00:00.000Z");
    } else {
      config["cloud_path"] = (root / "Drive/Quindle").string();
      write_file(root / "Drive/Quindle/Save/SaveGame_1/Money.json", R"({"LifetimeEarnings":900})");
      write_file(root / "Drive/Quindle/Mods/Mods/Example.dll", "new dll");
      // The link leads nowhere, so copying the mods fails. Example.dll beside it differs from the
      // local one, so a copy given up halfway would show in the snapshot.
      fs::create_symlink("nowhere", root / "Drive/Quindle/Mods/Mods/Broken.dll");
    }
    ASSERT_EQ(test::invoke_cli("set_config", json{{"config", config}}.dump()).exit_code, 0);
    // Leaves the save folder out, since that one is meant to change.
    auto mods_before = test::snapshot(root / "game/Mods");

    // No target is given, so both folders are fetched, the save before the mods.
    auto output = test::invoke_cli("do_sync_pull");
    EXPECT_EQ(output.exit_code, 1) << output.err;
    // With exceptions turned off, output that is not JSON gives a discarded value; the check below
    // then fails and prints the output instead of ending the test with a throw.
    auto answer = json::parse(output.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << output.out;
    EXPECT_EQ(answer["ok"], false);
    auto message = answer["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with(supabase ? "Save fetched from Supabase. Mods: "
                                             : "Save fetched from cloud. Mods: "))
        << message;
    // Lists only what was finished: the save. The mods appear under "stopped" instead. The size
    // must be right before the first entry is read.
    ASSERT_EQ(answer["folders"].size(), 1u);
    EXPECT_EQ(answer["folders"][0]["outcome"], "fetched");
    EXPECT_TRUE(answer["folders"][0]["restore_point"].is_string());
    EXPECT_EQ(answer["stopped"]["folder"], "mods");
    EXPECT_EQ(answer["stopped"]["cancelled"], false);
    // Earnings of 900 in place of 100 show that the cloud's save really arrived and was not rolled
    // back when the mods failed.
    EXPECT_EQ(test::read_file(root / "game/Saves/SaveGame_1/Money.json"),
              R"({"LifetimeEarnings":900})");
    // The failed half must have changed nothing, neither the file it would have replaced nor any
    // other in the folder.
    EXPECT_EQ(test::snapshot(root / "game/Mods"), mods_before);

    // pull says the same on standard error, and fails.
    auto pulled = test::run_cli({"pull", "--force"});
    EXPECT_EQ(pulled.exit_code, 1);
  }
}

}  // namespace
}  // namespace quindle
