/*
 * Runs a fetch or upload and takes the player through refusals. A refused attempt prints what was
 * done so far, asks, and on a yes is repeated with force for that folder alone; a run over both
 * folders then goes on to the mods. Finished texts gather in done for stdout, while questions and
 * errors go to stderr.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/actions.h"
#include "cli/prompt.h"
#include "cli/sync_attempt.h"

namespace quindle::cli {
namespace {

std::string command_word(Direction direction) {
  return direction == Direction::fetch ? "pull" : "push";
}

// What a player who cannot be asked may run instead.
std::string override_hint(Direction direction, const SyncAttempt& refused) {
  // Either copy may win here, so both directions are offered.
  if (refused.reason == "both_changed")
    return "Nothing was changed; run \"quindle-cli pull " + refused.folder +
           " --force\" to keep the cloud copy, or \"quindle-cli push " + refused.folder +
           " --force\" to keep yours.";
  return "Nothing was changed; run \"quindle-cli " + command_word(direction) + " " +
         refused.folder + " --force\" to override.";
}

}  // namespace

int run_sync(const SyncOptions& options) {
  std::vector<std::string> done;
  auto say_done = [&] {
    std::string line;
    // Empty texts add no space: "", "A", "", "B" becomes "A B".
    for (const auto& text : done) line += (line.empty() || text.empty() ? "" : " ") + text;
    if (!line.empty()) std::cout << line << "\n";
  };
  std::string target = options.target;
  auto attempt = attempt_sync(options.direction, target, options.force);
  while (attempt.outcome == SyncAttempt::Outcome::refused) {
    done.push_back(attempt.text);
    say_done();
    // These texts are already printed, and a later say_done must not repeat them.
    done.clear();
    std::cerr << attempt.question << "\n\n";
    auto what = std::string(verb(options.direction));
    if (!can_ask()) {
      std::cerr << override_hint(options.direction, attempt) << "\n";
      return exit_refused;
    }
    if (!ask_yes(what + " anyway? [y/N]")) {
      std::cerr << what << " cancelled.\n";
      return exit_refused;
    }
    // Only the refused folder is forced; what the run had not reached yet is asked about anew.
    auto forced = attempt_sync(options.direction, attempt.folder, true);
    if (forced.outcome != SyncAttempt::Outcome::done) {
      // A forced attempt that is refused or fails is not asked about again; the switch below
      // reports it.
      attempt = forced;
      break;
    }
    done.push_back(forced.text);
    // With target "both", only a forced "save" leaves something to do: the mods, which may be
    // refused in turn and bring the loop round again.
    if (target != "both" || attempt.folder != "save") {
      say_done();
      return exit_ok;
    }
    target = "mods";
    attempt = attempt_sync(options.direction, target, options.force);
  }
  switch (attempt.outcome) {
    case SyncAttempt::Outcome::done:
      done.push_back(attempt.text);
      say_done();
      return exit_ok;
    case SyncAttempt::Outcome::refused:
      say_done();
      std::cerr << attempt.question << "\n";
      return exit_refused;
    case SyncAttempt::Outcome::failed:
      break;
  }
  say_done();
  std::cerr << attempt.text << "\n";
  if (!attempt.hint.empty()) std::cerr << attempt.hint << "\n";
  return exit_failed;
}

}  // namespace quindle::cli
