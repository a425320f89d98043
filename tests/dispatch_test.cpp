/*
 * Checks how a command name and its JSON arguments become an answer or an exact error text. It
 * works at three levels: the argument readers read_target and read_force, the in-process invoke,
 * and a command line run through test::invoke_cli. Tests that touch settings hold a
 * test::IsolatedHome and look at its paths afterwards. Failure texts are mostly compared whole, so
 * rewording a message breaks them. On the command line the text gains a newline and comes with
 * exit code 1, while arguments that are not a JSON object give exit code 2.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/arguments.h"
#include "app/commands.h"
#include "support/cli.h"
#include "support/os.h"
#include "support/results.h"
#include "support/scoped_env.h"

namespace quindle::app {
namespace {
namespace fs = std::filesystem;

TEST(Arguments, DecodingFailuresNameKeyCommandAndReason) {
  struct Case {
    std::string args;
    std::string message;
  };
  // A string outside the three names is an "unknown variant", and matching is case-sensitive, so
  // `Save` is refused. A value of another JSON type is an "invalid type" that names what was
  // found.
  const Case target_cases[] = {
      {R"({"target":"Save"})",
       "invalid args `target` for command `do_sync_pull`: unknown variant `Save`, expected one "
       "of `save`, `mods`, `both`"},
      {R"({"target":5})",
       "invalid args `target` for command `do_sync_pull`: invalid type: integer `5`, expected "
       "a string"},
      {R"({"target":{"save":null,"mods":null}})",
       "invalid args `target` for command `do_sync_pull`: invalid type: map, expected a string"},
      // Only the three names are targets; an object naming one is not.
      {R"({"target":{"save":null}})",
       "invalid args `target` for command `do_sync_pull`: invalid type: map, expected a string"},
  };
  for (const auto& c : target_cases) {
    auto target = read_target(Json::parse(c.args), "do_sync_pull");
    ASSERT_FALSE(target) << c.args;
    EXPECT_EQ(target.error(), c.message);
  }
  // Nothing is converted to a boolean: neither the string "true" nor the number 1 counts as true.
  const Case force_cases[] = {
      {R"({"force":"true"})",
       "invalid args `force` for command `do_sync_push`: invalid type: string \"true\", expected "
       "a boolean"},
      {R"({"force":1})",
       "invalid args `force` for command `do_sync_push`: invalid type: integer `1`, expected a "
       "boolean"},
  };
  for (const auto& c : force_cases) {
    auto force = read_force(Json::parse(c.args), "do_sync_push");
    ASSERT_FALSE(force) << c.args;
    EXPECT_EQ(force.error(), c.message);
  }
}

TEST(Arguments, MissingOrNullOptionalsAreNotGiven) {
  // An absent key, an explicit null and an object holding only an unrelated key all succeed with
  // an empty optional instead of failing.
  for (auto args : {R"({})", R"({"target":null,"force":null})", R"({"other":1})"}) {
    EXPECT_EQ(*read_target(Json::parse(args), "do_sync_pull"), std::nullopt);
    EXPECT_EQ(*read_force(Json::parse(args), "do_sync_pull"), std::nullopt);
  }
  EXPECT_EQ(*read_target(Json::parse(R"({"target":"mods"})"), "x"), SyncTarget::mods);
  // A given false is kept apart from "not given": the optional holds false and is not nullopt.
  EXPECT_EQ(*read_force(Json::parse(R"({"force":false})"), "x"), false);
}

TEST(Dispatch, SetConfigArgumentsAreCheckedBeforeAnythingIsWritten) {
  test::IsolatedHome home;
  struct Case {
    std::string args;
    std::string message;
  };
  // An error inside a field is still reported under the argument `config`; the message does not
  // mention save_path.
  const Case cases[] = {
      {"{}",
       "invalid args `config` for command `set_config`: command set_config missing "
       "required key config"},
      {R"({"config":{"save_path":5}})",
       "invalid args `config` for command `set_config`: invalid type: integer `5`, expected a "
       "string"},
      {R"({"config":[]})",
       "invalid args `config` for command `set_config`: invalid type: sequence, expected struct "
       "SyncConfig"},
  };
  for (const auto& c : cases) {
    auto answer = invoke("set_config", Json::parse(c.args));
    ASSERT_FALSE(answer) << c.args;
    EXPECT_EQ(answer.error(), c.message);
  }
  // All cases share one home, so this single check shows that none of them wrote settings.
  EXPECT_FALSE(fs::exists(home.settings_file()));
}

TEST(Dispatch, NamesMatchExactly) {
  // Another case or a trailing space makes a different name. The empty name is echoed too, leaving
  // two spaces in "Command  not found".
  for (auto name : {"get_everything", "Get_config", "get_config ", ""}) {
    auto answer = invoke(name, Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
  }
}

// A user's files can make a command fail, never end the program: each entry point answers an
// error text and goes on.
TEST(Cli, FilesThatCannotBeReadFailTheCommandOnly) {
  test::IsolatedHome home;
  // A folder in place of the settings file makes reading fail on every platform. It is empty, so
  // fs::remove can take it away again below.
  fs::create_directories(home.settings_file());
  for (auto command : {"get_config", "get_sync_status", "do_sync_pull", "do_sync_push"}) {
    SCOPED_TRACE(command);
    auto answer = test::invoke_cli(command);
    EXPECT_EQ(answer.exit_code, 1);
    EXPECT_EQ(answer.err, home.settings_file().string() + " is not a regular file\n");
  }

  // A staging folder whose marker is a folder names no target; fetch and upload go on.
  fs::remove(home.settings_file());
  const auto save = home.root() / "game" / "Saves";
  const auto cloud = home.root() / "cloud";
  fs::create_directories(save);
  fs::create_directories(home.root() / "game" / ".quindle-staging-x" / "target");
  fs::create_directories(cloud / "Save");
  // nlohmann::json turns a braced list of string-first pairs into an object, so this is {"config":
  // {...}}. The Mods folder is named here but never created.
  const nlohmann::json config = {{"config",
                                  {{"save_path", save.string()},
                                   {"mods_path", (home.root() / "game" / "Mods").string()},
                                   {"cloud_path", cloud.string()}}}};
  ASSERT_EQ(test::invoke_cli("set_config", config.dump()).exit_code, 0);
  for (auto command : {"do_sync_pull", "do_sync_push", "get_sync_status"}) {
    SCOPED_TRACE(command);
    auto answer = test::invoke_cli(command, R"({"target":"save"})");
    EXPECT_EQ(answer.exit_code, 0) << answer.err;
  }
}

TEST(Cli, InvokesCommandsLikeTheWindow) {
  test::IsolatedHome home;
  auto first = test::invoke_cli("get_config");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  // The comparison covers key order and the final newline, so adding or reordering a setting
  // changes this text.
  EXPECT_EQ(first.out,
            R"({"save_path":null,"mods_path":null,"cloud_path":null,"supabase_url":null,)"
            R"("supabase_key":null,"bucket_name":null,"player_name":null})"
            "\n");
  // Reading the settings for the first time creates their folder but not the file.
  EXPECT_TRUE(fs::is_directory(home.config_home() / "Quindle"));
  EXPECT_FALSE(fs::exists(home.settings_file()));

  // Must come back byte for byte from get_config below, so an empty string stays distinct from
  // null and non-ASCII characters stay unescaped.
  const std::string config =
      R"({"save_path":"/home/ann/Saves","mods_path":"","cloud_path":"/mnt/ドライブ",)"
      R"("supabase_url":"https://x.supabase.co","supabase_key":"k€y","bucket_name":null,)"
      R"("player_name":"Ann"})";
  auto saved = test::invoke_cli("set_config", R"({"config":)" + config + "}");
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  // Saved whatever it names, with a word about what is not there.
  EXPECT_EQ(saved.out, "{\"warnings\":[\"The save folder /home/ann/Saves does not exist\"]}\n");
  EXPECT_EQ(test::invoke_cli("get_config", "{\"ignored\":1}").out, config + "\n");

  auto unknown = test::invoke_cli("get_cfg");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Command get_cfg not found\n");
  auto bad_args = test::invoke_cli("set_config", "{\"config\":{\"save_path\":5}}");
  EXPECT_EQ(bad_args.exit_code, 1);
  EXPECT_EQ(bad_args.err,
            "invalid args `config` for command `set_config`: invalid type: integer `5`, expected "
            "a string\n");
  // Valid JSON of another kind and the unfinished "{" are both refused with 2, which sets them
  // apart from a command that ran and failed with 1.
  for (auto not_an_object : {"[1]", "[]", "null", "{", "\"x\""}) {
    auto answer = test::invoke_cli("get_config", not_an_object);
    EXPECT_EQ(answer.exit_code, 2) << not_an_object;
    EXPECT_FALSE(answer.err.empty());
  }
}

}  // namespace
}  // namespace quindle::app
