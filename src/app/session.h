#pragma once

// One front end's run of the commands, the same for both window shells: which thread a call runs
// on, cancelling, the folder picker, and tidying after an answer. The shells only carry calls in
// and answers out.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/commands.h"
#include "common/progress.h"
#include "common/result.h"
#include "folders/swap.h"

namespace quindle::app {

// Runs one named command with its JSON argument object; progress forwards the call's steps and
// tells when the player cancelled.
using Dispatcher =
    std::function<Result<Json>(std::string_view name, const Json& args, Progress& progress)>;

// The program's own command table (invoke) as a dispatcher.
Dispatcher app_commands();

// A call's answer on its way back: called once, on whichever thread ended the call.
using Answered = std::function<void(Result<Json>)>;

// What a folder dialog answers: the chosen folder, nothing when the player cancelled, or why no
// dialog could be shown.
using PickedFolder = Result<std::optional<std::string>>;

// Shows a folder dialog starting in start (when not empty) and hands its answer to picked, at once
// or later from the dialog's own thread; it never waits on the thread that asked.
using FolderPicker =
    std::function<void(const std::string& start, std::function<void(PickedFolder)> picked)>;

// Where a call's progress steps go, from the thread the call runs on.
using ProgressSink = std::function<void(const ProgressStep& step)>;

// Which calls the player has stopped. Every call posted takes the next number; cancel_posted
// stops each call posted so far, running or still waiting, and none posted later.
class CallCancels {
 public:
  std::uint64_t next_call();
  void cancel_posted();
  void cancel_all();  // the front end is going: every call, later ones too
  bool cancelled(std::uint64_t call) const;

 private:
  std::atomic<std::uint64_t> next_ = 0;
  std::atomic<std::uint64_t> cancel_below_ = 0;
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
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread thread_;
};

// What a front end keeps for its whole life, and empties once an answer is out, so that nobody
// waits for it: the old trees the fetches swapped out.
using folders::empty_trash;
using folders::Trash;

// The calls of one window: each runs through dispatch, its steps going to sink.
class Session {
 public:
  // An empty picker makes pick_folder fail with a message that the picker is not available.
  Session(Dispatcher dispatch, FolderPicker picker, ProgressSink sink);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one call. cancel_operation (stopping every call posted so far) and pick_folder are
  // answered at once, never behind a running call; get_sync_status runs on a thread of its own;
  // every other call runs on the operations thread, one after another in the order posted, and
  // empty_trash follows each answer there. A call posted once stopped fails with "Quindle is
  // closing"; one dropped unrun by stop is never answered (its answered is destroyed). An
  // exception a command lets escape becomes its error.
  void call(const std::string& name, const Json& args, Answered answered);

  // The front end is going: cancels the running call and every later one.
  void cancel_all();
  // Cancels, drops the calls not yet started and waits for the running ones to end.
  void stop();

 private:
  struct Shared;
  // Outlives the workers, which hand it the old trees of their calls.
  Trash trash_;
  std::shared_ptr<Shared> shared_;
  std::mutex mutex_;
  bool stopping_ = false;                        // guarded by mutex_
  std::unique_ptr<SerialWorker> worker_;         // guarded by mutex_ while running
  std::unique_ptr<SerialWorker> status_worker_;  // the same, for runs_beside_operations
};

}  // namespace quindle::app
