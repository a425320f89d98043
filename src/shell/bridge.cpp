/*
 * Turns the page's JSON messages into command calls, and their results into scripts for the page.
 * read_call parses a message, run_call hands it to the dispatcher and turns exceptions into
 * failures, and answer_script and progress_script encode what goes back. The classes below them
 * hold state meant to be shared between threads: CallCancels in atomics, ProgressThrottle and
 * SerialWorker behind a mutex.
 */
#include "shell/bridge.h"

#include <exception>
#include <utility>

#include "common/json_text.h"
#include "shell/shell.h"

namespace quindle::shell {

using app::Json;

BridgeCall read_call(std::string_view message) {
  BridgeCall call;
  Json parsed = Json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    call.malformed = "bridge message is not a JSON object";
    return call;
  }
  // Read before the name and args are checked, so a malformed call can still be answered under its
  // own id.
  if (auto id = parsed.find("id"); id != parsed.end()) call.id = *id;
  auto name = parsed.find("name");
  if (name == parsed.end() || !name->is_string()) {
    call.malformed = "bridge message has no command name";
    return call;
  }
  call.name = name->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) {
      call.malformed = "arguments of command `" + call.name + "` are not a JSON object";
      return call;
    }
    call.args = *args;
  }
  return call;
}

Result<std::string> picker_start(const BridgeCall& call) {
  auto given = call.args.find("start");
  if (given == call.args.end() || given->is_null()) return std::string();
  if (!given->is_string())
    return fail("invalid args `start` for command `pick_folder`: invalid type: " +
                describe_unexpected(*given) + ", expected a string");
  return given->get<std::string>();
}

Result<Json> run_call(const Dispatcher& dispatch, const BridgeCall& call, Progress& progress) {
  // An exception escaping here would end the whole program from the worker thread.
  try {
    return dispatch(call.name, call.args, progress);
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail("command `" + call.name + "` failed");
  }
}

Dispatcher app_commands() {
  return [](std::string_view name, const Json& args, Progress& progress) {
    return app::invoke(name, args, progress);
  };
}

std::string answer_script(const Json& id, const Result<Json>& answer) {
  auto encode = [](const Json& value) {
    // Replacing invalid UTF-8 matters here: an error text may carry such bytes, and a throw would
    // come outside run_call's handlers.
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  // The && guard makes the script do nothing while the page has not defined the function.
  std::string script = "window.__quindle_bridge_answer&&window.__quindle_bridge_answer(";
  script += encode(id);
  script += answer ? ",true," : ",false,";
  script += answer ? encode(*answer) : encode(Json(answer.error()));
  script += ");";
  return script;
}

std::string progress_script(const ProgressStep& step) {
  return "window.__quindle_progress&&window.__quindle_progress(" +
         app::progress_to_json(step).dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
}

std::uint64_t CallCancels::next_call() { return next_++; }

void CallCancels::cancel_posted() {
  // Never lowers the mark that cancel_all raised.
  auto mark = cancel_below_.load();
  // With calls 0, 1 and 2 posted, next_ is 3 and the mark becomes 3: those three read as
  // cancelled, call 3 does not. A failed exchange reloads mark, so the loop also ends once another
  // thread has raised it far enough.
  auto posted = next_.load();
  while (mark < posted && !cancel_below_.compare_exchange_weak(mark, posted)) {
  }
}

void CallCancels::cancel_all() { cancel_below_ = UINT64_MAX; }

bool CallCancels::cancelled(std::uint64_t call) const { return call < cancel_below_.load(); }

bool ProgressThrottle::offer(const ProgressStep& step) {
  std::lock_guard lock(mutex_);
  latest_ = step;
  if (pending_) return false;
  pending_ = true;
  return true;
}

std::optional<ProgressStep> ProgressThrottle::take() {
  std::lock_guard lock(mutex_);
  // Cleared under the same lock that empties latest_, so a step offered just afterwards schedules
  // its own delivery and is not left behind.
  pending_ = false;
  return std::exchange(latest_, std::nullopt);
}

bool runs_beside_operations(std::string_view command) { return command == "get_sync_status"; }

// The thread starts at once and uses the other members, so thread_ must stay declared last in the
// class.
SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_one();
  thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialWorker::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock, so post() does not wait for a long job. A job must not let an
    // exception out, as that would end the program.
    job();
  }
}

}  // namespace quindle::shell
