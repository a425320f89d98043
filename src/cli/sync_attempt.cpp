#include "cli/sync_attempt.h"

#include <memory>

#include "app/commands.h"
#include "cli/progress_line.h"
#include "platform/terminal.h"

namespace quindle::cli {
namespace {

std::string text_at(const app::Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The terminal's line, if any, told of each step; stop asked whether to cancel.
class StoppableProgress final : public Progress {
 public:
  StoppableProgress(Progress& shown, const std::function<bool()>& stop)
      : shown_(shown), stop_(stop) {}
  void report(const ProgressStep& step) override { shown_.report(step); }
  bool cancelled() const override { return stop_ && stop_(); }

 private:
  Progress& shown_;
  const std::function<bool()>& stop_;
};

}  // namespace

std::string_view verb(Direction direction) {
  return direction == Direction::fetch ? "Fetch" : "Upload";
}

SyncAttempt attempt_sync(Direction direction, std::string_view target, bool force,
                         const std::function<bool()>& stop) {
  app::Json args = {{"target", target}};
  if (force) args["force"] = true;
  auto command = direction == Direction::fetch ? "do_sync_pull" : "do_sync_push";
  Result<app::Json> answer;
  {
    // A player at a terminal sees the transfer move; a log or a pipe gets no redrawn lines.
    std::unique_ptr<ProgressLine> line;
    if (platform::stderr_is_terminal()) line = std::make_unique<ProgressLine>();
    StoppableProgress progress(line ? *line : no_progress(), stop);
    answer = app::invoke(command, args, progress);
  }
  if (!answer)
    return {SyncAttempt::Outcome::failed, answer.error().text, {}, {}, {}, answer.error().hint};
  SyncAttempt attempt{SyncAttempt::Outcome::done, text_at(*answer, "message"), {}, {}, {}};
  // What was done before the folder that failed is in the message, which then fails as a whole.
  if (auto stopped = answer->find("stopped"); stopped != answer->end() && stopped->is_object()) {
    attempt.outcome = SyncAttempt::Outcome::failed;
    attempt.hint = text_at(*stopped, "hint");
  }
  auto refusal = answer->find("refusal");
  if (refusal != answer->end() && refusal->is_object()) {
    attempt.outcome = SyncAttempt::Outcome::refused;
    attempt.question = text_at(*refusal, "text");
    attempt.folder = text_at(*refusal, "folder");
    attempt.reason = text_at(*refusal, "reason");
  }
  return attempt;
}

}  // namespace quindle::cli
