#include "cli/sync_attempt.h"

#include "app/commands.h"

namespace quindle::cli {
namespace {

constexpr std::string_view progress_warning = "PROGRESS_WARNING:";

std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

}  // namespace

std::string_view verb(Direction direction) {
  return direction == Direction::pull ? "Fetch" : "Upload";
}

SyncAttempt attempt_sync(Direction direction, std::string_view target, bool force) {
  app::Json args = {{"target", target}};
  if (force) args["force"] = true;
  auto answer = app::invoke(direction == Direction::pull ? "do_sync_pull" : "do_sync_push", args);
  if (answer) {
    const auto& message = (*answer)["message"];
    return {SyncAttempt::Outcome::done, message.is_string() ? message.get<std::string>() : ""};
  }
  // The page recognises a refusal the same way: the marker anywhere in the text, cut out.
  auto marker = answer.error().find(progress_warning);
  if (marker == std::string::npos) return {SyncAttempt::Outcome::failed, answer.error()};
  auto warning = answer.error();
  warning.erase(marker, progress_warning.size());
  return {SyncAttempt::Outcome::refused, trimmed(warning)};
}

}  // namespace quindle::cli
