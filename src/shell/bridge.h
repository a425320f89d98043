#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/commands.h"
#include "common/progress.h"
#include "common/result.h"

namespace quindle::shell {

// One call posted by the page: {"id": ..., "name": "...", "args": {...}} as JSON text.
struct BridgeCall {
  app::Json id;  // echoed back unchanged; null when the message carried none
  std::string name;
  app::Json args = app::Json::object();  // a missing or null args counts as {}
  std::optional<std::string> malformed;  // why the call cannot be run; it is still answered
};

BridgeCall read_call(std::string_view message);

// The folder pick_folder starts in: its `start` argument, or empty when it has none. Fails with
// the command's argument error when `start` is not a text.
Result<std::string> picker_start(const BridgeCall& call);

// The script that hands an answer to the page: window.__quindle_bridge_answer(id, ok, value),
// with the error text as value when the call failed. Every value is JSON-encoded (ASCII only),
// so no text can break out of the call.
std::string answer_script(const app::Json& id, const Result<app::Json>& answer);

// The script that hands a progress step to the page: window.__quindle_progress({...}).
std::string progress_script(const ProgressStep& step);

// Which calls the player has stopped. Every call the page posts takes the next number;
// cancel_posted stops each call posted so far, running or still waiting, and none posted later.
class CallCancels {
 public:
  std::uint64_t next_call();
  void cancel_posted();
  void cancel_all();  // the window is going: every call, later ones too
  bool cancelled(std::uint64_t call) const;

 private:
  std::atomic<std::uint64_t> next_ = 0;
  std::atomic<std::uint64_t> cancel_below_ = 0;
};

// Holds the latest step of the running call between two deliveries to the page, so a call that
// reports often reaches the page at most once per delivery, and always with its newest state.
class ProgressThrottle {
 public:
  // Keeps step as the latest; answers true when no delivery is pending, so the caller must
  // schedule one.
  bool offer(const ProgressStep& step);
  // The latest step not yet delivered, if any; the next offer schedules a delivery again.
  std::optional<ProgressStep> take();

 private:
  std::mutex mutex_;
  std::optional<ProgressStep> latest_;  // guarded by mutex_
  bool pending_ = false;                // guarded by mutex_
};

// Whether a command runs on a thread of its own beside fetches and uploads: a status refresh reads
// only, and a hung server must not hold up the fetch the player clicked behind it.
bool runs_beside_operations(std::string_view command);

// Runs jobs on one thread of its own, strictly one after another in the order they were posted.
// Destruction drops the jobs not yet started and waits for the running one to end, so a fetch
// is never cut off halfway through replacing a folder.
class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quindle::shell
