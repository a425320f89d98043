#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/actions.h"
#include "cli/sync_attempt.h"
#include "cli/time_text.h"
#include "folders/swap.h"
#include "platform/platform.h"

namespace quindle::cli {
namespace {

constexpr std::uint64_t log_limit = 1024 * 1024;
// What a shell answers for a program it cannot start.
constexpr int exit_not_started = 127;

// Under Steam nobody sees wrap's terminal, so what it did goes to a log in the data folder as
// well. A log that cannot be written must not keep anyone from playing.
class WrapLog {
 public:
  void write(const std::string& what) {
    std::cerr << "quindle-cli: " << what << "\n";
    auto root = platform::data_root();
    if (!root) return;
    std::string line = log_time_now() + "  " + what + "\n";
    auto appended =
        platform::append_to_capped_file(*root / "Quindle" / "wrap.log", line, log_limit);
    if (!appended && !warned_) {
      std::cerr << "quindle-cli: wrap.log: " << appended.error() << "\n";
      warned_ = true;
    }
  }

 private:
  bool warned_ = false;
};

// Multi-line warnings stay one log line.
std::string one_line(std::string text) {
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  return line;
}

std::string command_line(const std::vector<std::string>& command) {
  std::string text;
  for (const auto& arg : command) {
    if (!text.empty()) text += ' ';
    text += arg.find_first_of(" \t\"'") == std::string::npos ? arg : "\"" + arg + "\"";
  }
  return text;
}

// Fetches or uploads both folders and logs the outcome; answers it.
SyncAttempt::Outcome sync_both(Direction direction, WrapLog& log) {
  auto attempt = attempt_sync(direction, "both", false);
  std::string what = direction == Direction::fetch ? "fetch" : "upload";
  switch (attempt.outcome) {
    case SyncAttempt::Outcome::done:
      log.write(what + ": " + attempt.text);
      break;
    case SyncAttempt::Outcome::failed:
      log.write(what + " failed: " + one_line(attempt.text));
      break;
    case SyncAttempt::Outcome::refused:
      if (!attempt.text.empty()) log.write(what + ": " + attempt.text);
      log.write(what + " refused: " + one_line(attempt.question));
      break;
  }
  return attempt.outcome;
}

int status_for(SyncAttempt::Outcome outcome) {
  return outcome == SyncAttempt::Outcome::refused ? exit_refused : exit_failed;
}

}  // namespace

int run_wrap(const WrapOptions& options) {
  WrapLog log;
  log.write("wrap: " + command_line(options.command) + (options.strict ? " (strict)" : ""));
  if (options.pull) {
    auto fetched = sync_both(Direction::fetch, log);
    if (fetched != SyncAttempt::Outcome::done && options.strict) {
      log.write("not started: the fetch did not succeed and --strict was given");
      return status_for(fetched);
    }
  }

  // The fetch's old trees go while the program runs, not before it starts.
  std::thread emptying(folders::empty_trash);
  auto exit_status = platform::run_and_wait(options.command);
  emptying.join();
  if (!exit_status) {
    log.write("could not start " + options.command.front() + ": " + exit_status.error());
    return exit_not_started;
  }
  log.write("program exited with status " + std::to_string(*exit_status));

  if (options.push) {
    auto uploaded = sync_both(Direction::upload, log);
    // The program's own status wins: a game that failed says more than a failed upload.
    if (uploaded != SyncAttempt::Outcome::done && options.strict && *exit_status == 0)
      return status_for(uploaded);
  }
  return *exit_status;
}

}  // namespace quindle::cli
