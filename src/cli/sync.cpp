#include <iostream>
#include <string>

#include "cli/actions.h"
#include "cli/prompt.h"
#include "cli/sync_attempt.h"

namespace quindle::cli {

int run_sync(const SyncOptions& options) {
  auto attempt = attempt_sync(options.direction, options.target, options.force);
  if (attempt.outcome == SyncAttempt::Outcome::refused) {
    std::cerr << attempt.text << "\n\n";
    auto what = std::string(verb(options.direction));
    if (!can_ask()) {
      std::cerr << "Nothing was changed; run \"quindle-cli "
                << (options.direction == Direction::pull ? "pull " : "push ") << options.target
                << " --force\" to override.\n";
      return exit_refused;
    }
    if (!ask_yes(what + " anyway? [y/N]")) {
      std::cerr << what << " cancelled.\n";
      return exit_refused;
    }
    attempt = attempt_sync(options.direction, options.target, true);
  }
  switch (attempt.outcome) {
    case SyncAttempt::Outcome::done:
      std::cout << attempt.text << "\n";
      return exit_ok;
    case SyncAttempt::Outcome::refused:
      std::cerr << attempt.text << "\n";
      return exit_refused;
    case SyncAttempt::Outcome::failed:
      break;
  }
  std::cerr << attempt.text << "\n";
  return exit_failed;
}

}  // namespace quindle::cli
