/*
 * Builds the command line from a table and runs the one action it selects. For each row of
 * subcommands, run_command_line adds a CLI11 parser and calls the row's define function, which
 * registers options bound to shared storage and returns a closure that owns this storage. The
 * parse fills the storage only afterwards, and then the action of the parsed subcommand runs. A
 * define function must therefore leave reading the options to its action, as they still hold their
 * defaults while it runs.
 */
#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/session.h"
#include "cli/actions.h"
#include "cli/command_line.h"
#include "platform/terminal.h"

namespace quindle::cli {
namespace {

// QUINDLE_VERSION has to be a string literal, since the compiler joins it to the text before it.
constexpr auto version_text = "quindle-cli " QUINDLE_VERSION;

using Action = std::function<int()>;

// One subcommand: its name, its one-line summary, and how it adds its arguments to its own
// parser, answering the action that runs once the whole command line has been read.
struct Subcommand {
  const char* name;
  const char* summary;
  // A plain function pointer, so that the table below can be constexpr; whatever a command
  // captures lives in the Action it returns.
  Action (*define)(CLI::App& command);
  // Left out of the help: for the installer, not for players.
  bool internal = false;
};

Action define_status(CLI::App& command) {
  // CLI11 keeps a reference to this flag and writes it during the parse, after define_status has
  // returned. The pointer captured by the action keeps the flag alive until then; a local bool
  // would dangle. The other define functions hold their options the same way.
  auto json = std::make_shared<bool>(false);
  command.add_flag("--json", *json, "Print the status as the window receives it, as JSON");
  return [json] { return run_status(*json); };
}

// Serves both pull and push. With the direction as a template argument, each instance has the
// plain signature that Subcommand::define needs, without a capture.
template <Direction direction>
Action define_sync(CLI::App& command) {
  auto options = std::make_shared<SyncOptions>();
  options->direction = direction;
  // Any other word is rejected while parsing, so it ends as a usage error and run_sync never sees
  // it. The help shows the default that SyncOptions sets for target.
  command.add_option("folder", options->target, "Which folder: save, mods or both")
      ->check(CLI::IsMember({"save", "mods", "both"}))
      ->capture_default_str();
  command.add_flag("--force", options->force,
                   "Go ahead even when refused: the progress guard, or both sides changed");
  command.footer(direction == Direction::fetch
                     ? "A folder is fetched when the cloud copy changed since your last sync (or, "
                       "with no sync yet, is newer).\n"
                       "Exit status: 0 done, 1 failed, 2 usage error, 3 refused (the progress "
                       "guard, or both sides changed)."
                     : "A folder is uploaded when it changed since your last sync (or there was "
                       "none yet).\n"
                       "Exit status: 0 done, 1 failed, 2 usage error, 3 refused (the progress "
                       "guard, or both sides changed).");
  return [options] { return run_sync(*options); };
}

Action define_config(CLI::App& command) {
  // Shared by set and unset, which is possible because at most one subcommand of config is
  // accepted.
  auto name = std::make_shared<std::string>();
  auto value = std::make_shared<std::string>();
  auto* set = command.add_subcommand("set", "Change one setting");
  set->add_option("name", *name, "The setting's name")->required();
  set->add_option("value", *value, "Its new value; an empty text is a set value")->required();
  auto* unset = command.add_subcommand("unset", "Remove one setting");
  unset->add_option("name", *name, "The setting's name")->required();
  auto apply = std::make_shared<bool>(false);
  auto* detect = command.add_subcommand(
      "detect", "Show the game's save and mods folders found on this PC (Steam, Proton)");
  detect->add_flag("--apply", *apply, "Set save_path and mods_path to the first found");
  // Zero is allowed, so a bare "config" parses and shows the settings; two subcommands in one call
  // are a usage error.
  command.require_subcommand(0, 1);
  command.footer(
      "Settings: save_path, mods_path, cloud_path, supabase_url, supabase_key, bucket_name,\n"
      "player_name (how friends see you while you play; login@PC when not set).\n"
      "The window and quindle-cli share one settings file. The key is never printed.\n"
      "A setting that looks wrong is saved all the same, with a warning on standard error.");
  // The captured parser pointers belong to the app in run_command_line, which outlives the call of
  // this action. With none of the three parsed, the last return shows the settings.
  return [set, unset, detect, name, value, apply] {
    if (set->parsed()) return run_config_set(*name, *value);
    if (unset->parsed()) return run_config_unset(*name);
    if (detect->parsed()) return run_config_detect(*apply);
    return run_config_show();
  };
}

Action define_wrap(CLI::App& command) {
  auto options = std::make_shared<WrapOptions>();
  // The flags are negative but WrapOptions is positive, so they are kept apart and inverted in the
  // action, once the parse has set them: with --no-pull given, pull becomes false and push stays
  // true.
  auto no_pull = std::make_shared<bool>(false);
  auto no_push = std::make_shared<bool>(false);
  command.add_flag("--no-pull", *no_pull, "Do not fetch before the program starts");
  command.add_flag("--no-push", *no_push, "Do not upload after the program ends");
  command.add_flag("--strict", options->strict,
                   "Start the program only after a good fetch; report a failed upload");
  command.add_option("program", options->command, "The program and its arguments, after --")
      ->required();
  // For tests, which cannot wait minutes for a lease to go stale; no player needs them.
  auto seconds = [&](const char* name, std::chrono::seconds& value) {
    // The callback runs during the parse, when define_wrap has returned, so it may refer only to
    // the WrapOptions field, which the action keeps alive, and not to a local. Values from 1 to
    // 3600 are accepted; 0 or 3601 is a usage error. The empty group hides the option from the
    // help.
    command
        .add_option_function<std::int64_t>(
            name, [&value](std::int64_t given) { value = std::chrono::seconds(given); })
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{3600}))
        ->group("");
  };
  seconds("--stale-after", options->stale_after);
  seconds("--heartbeat", options->heartbeat);
  seconds("--upload-grace", options->upload_grace);
  command.footer(
      "Fetches both folders, runs the program (no shell; it keeps the terminal, environment and\n"
      "working folder), waits for it, then uploads both folders. While it runs, friends see that\n"
      "you are playing. Ctrl-C, SIGTERM and SIGHUP go to the program; wrap stays to upload, and\n"
      "a further interrupt stops the upload only after 60 s. The exit status is the program's\n"
      "own. What happened is also written to wrap.log in the Quindle data folder, and a fetch or\n"
      "upload that did not go through is shown on the desktop.\n\n"
      "Steam launch options:  quindle-cli wrap -- %command%");
  return [options, no_pull, no_push] {
    options->pull = !*no_pull;
    options->push = !*no_push;
    return run_wrap(*options);
  };
}

Action define_session(CLI::App& command) {
  auto* release = command.add_subcommand(
      "release", "Free the session a PC left behind when it crashed during a game");
  command.require_subcommand(0, 1);
  command.footer(
      "While quindle-cli wrap runs a game, the shared storage says who is playing; a friend's\n"
      "upload of the save is refused meanwhile. A session not renewed for 3 minutes goes stale.");
  // A bare "session" leaves release unparsed and so passes false, which shows who is playing
  // instead of freeing anything.
  return [release] { return run_session(release->parsed()); };
}

Action define_invoke(CLI::App& command) {
  auto name = std::make_shared<std::string>();
  // One text, not a list: CLI11 would read "[]" as an empty list of arguments.
  auto json = std::make_shared<std::string>();
  command.add_option("command", *name, "get_config, set_config, get_sync_status, ...")->required();
  auto* given = command.add_option("json", *json, "The arguments as one JSON object");
  // The count tells whether the JSON was given at all. Left out, it becomes nullopt and run_invoke
  // starts from an empty object, whereas a given text has to parse as an object.
  return [name, json, given] {
    return run_invoke(*name, given->count() > 0 ? std::optional(*json) : std::nullopt);
  };
}

Action define_restore(CLI::App& command) {
  auto id = std::make_shared<std::string>();
  auto to_recorded = std::make_shared<bool>(false);
  auto* given = command.add_option("id", *id, "The restore point to put back; none lists them");
  command.add_flag("--to-recorded-path", *to_recorded,
                   "Put a point of a folder the settings no longer name back where it was taken");
  command.footer(
      "What a restore replaces is kept as a restore point first.\n"
      "Exit status: 0 done, 1 failed, 2 usage error, 3 the point belongs to another folder.");
  // Without an id run_restore lists the points, and --to-recorded-path then has no effect.
  return [id, to_recorded, given] {
    return run_restore(given->count() > 0 ? std::optional(*id) : std::nullopt, *to_recorded);
  };
}

Action define_path(CLI::App& command) {
  auto folder = std::make_shared<std::string>();
  auto* add =
      command.add_subcommand("add", "Add the folder as the last entry, unless one names it");
  add->add_option("folder", *folder, "An absolute path")->required();
  auto* remove = command.add_subcommand("remove", "Remove the entries that name the folder");
  remove->add_option("folder", *folder, "An absolute path")->required();
  // Exactly one of the two is required, so the action can take "add was not parsed" to mean
  // remove.
  command.require_subcommand(1);
  command.footer(
      "The user's own PATH (HKCU\\Environment\\Path on Windows), read and written whole.");
  return [add, folder] { return run_path(add->parsed(), *folder); };
}

Action define_check(CLI::App& command) {
  command.footer(
      "Lists the bucket, then creates, reads, overwrites and deletes an object of its own (never\n"
      "one of yours) with the settings in force, and says what the key may not do with the\n"
      "policy to add, as SQL to paste into the dashboard. Says too when the key is the\n"
      "service_role key, which bypasses every policy.\n"
      "Exit status: 0 everything works, 1 otherwise.");
  return [] { return run_check(); };
}

Action define_invite(CLI::App& command) {
  command.footer(
      "Prints one line that carries the Supabase address, bucket and key: a friend runs\n"
      "\"quindle-cli join <code>\" (or pastes it under \"Join with a code\" in the window). It\n"
      "holds the key, so send it only to friends.");
  return [] { return run_invite(); };
}

Action define_join(CLI::App& command) {
  // Every word, as a chat may break the line in places: an unexpected word would be echoed in the
  // usage error, and with it a piece of the key.
  auto words = std::make_shared<std::vector<std::string>>();
  // Bound to a vector, the option takes as many words as are given, so a broken code leaves no
  // surplus word for the parser to complain about.
  auto* given = command.add_option("code", *words,
                                   "The invite code; read from standard input when not given, "
                                   "which keeps it out of the shell's history");
  command.footer(
      "Sets the Supabase address, key and bucket of this PC from the code, then checks what it\n"
      "may do there (as \"quindle-cli check\").\n"
      "Exit status: 0 joined and everything works, 1 otherwise.");
  return [words, given] {
    if (given->count() == 0) return run_join(std::nullopt);
    std::string code;
    // Joined without a separator: "join AB CD" gives the code "ABCD", the same as if the chat had
    // not broken the line.
    for (const auto& word : *words) code += word;
    return run_join(code);
  };
}

// The help lists the commands in the order of these rows. A new command needs a row here and a
// define function; the last field may be left out, as it is false by default.
constexpr Subcommand subcommands[] = {
    {"status", "Show both folders' local and cloud times and which side is newer", define_status},
    {"pull", "Fetch the cloud copies that are newer than yours", define_sync<Direction::fetch>},
    {"push", "Upload your folders to the cloud", define_sync<Direction::upload>},
    {"config", "Show the settings, or change one", define_config},
    {"wrap", "Fetch, run a program (a game), then upload", define_wrap},
    {"session", "Show who is playing right now, or free a session left behind", define_session},
    {"restore", "List the restore points, or put one back", define_restore},
    {"check", "Check what the Supabase key may do in the bucket", define_check},
    {"invite", "Print an invite code that sets up a friend's PC", define_invite},
    {"join", "Set up this PC with a friend's invite code", define_join},
    {"invoke", "Run one of the window's commands with JSON arguments", define_invoke},
    {"path", "Add a folder to the user's PATH, or remove it", define_path, true},
};

}  // namespace

// Takes the arguments by value because the parser is handed pointers into these strings, which
// have to stay in place until the parse is over.
int run_command_line(std::vector<std::string> arguments) {
  // The old trees of the commands' replacements go once the answer is out.
  app::Trash trash;
  // Comes before the parse, since help and usage errors are already printed from there.
  platform::use_utf8_terminal();
  CLI::App app{
      "Keeps the save and mods folders of Schedule I in step between PCs, with the same\n"
      "settings as the Quindle window.",
      "quindle-cli"};
  app.set_version_flag("--version", version_text, "Print the version and exit");
  // A call without a subcommand is a parse error and so ends in exit_usage.
  app.require_subcommand(1);
  app.footer("Run \"quindle-cli <command> --help\" for a command's options.");

  std::vector<std::pair<CLI::App*, Action>> actions;
  for (const auto& subcommand : subcommands) {
    auto* command = app.add_subcommand(subcommand.name, subcommand.summary);
    if (subcommand.internal) command->group("");
    // Defining the options has to come before the parse, and each action is kept beside its parser
    // so that the loop below can find the one that was named. The app owns the parser; this
    // pointer only refers to it.
    actions.emplace_back(command, subcommand.define(*command));
  }
  try {
    // The argc and argv form takes the list as it is, with the program's name first. CLI11's
    // overload for a vector of strings expects the arguments reversed and without the name.
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& error) {
    // CLI11 throws for --help and --version too. exit() prints the text or the error and answers 0
    // for those two, while its various error codes are folded into the single exit_usage.
    return app.exit(error) == 0 ? exit_ok : exit_usage;
  }
  for (const auto& [command, action] : actions) {
    if (!command->parsed()) continue;
    auto status = action();
    // The answer is out; the old trees a fetch swapped out go now rather than while it waited.
    app::empty_trash();
    return status;
  }
  // A fallback the compiler needs: with a subcommand required, a parse that found none has already
  // thrown.
  return exit_usage;
}

}  // namespace quindle::cli
