/*
 * Takes a front end's calls from request to answer. cancel_operation and pick_folder are handled
 * on the calling thread; other calls become numbered jobs on one of two serial workers, where they
 * run through the dispatcher and pass the result to answered. Each job keeps the state it needs
 * alive through a shared pointer. Cancelling only raises a mark that calls compare their own
 * number with, so a running command ends early only if it asks. Stopping refuses new calls first,
 * then cancels, and only then takes the workers down.
 */
#include "app/session.h"

#include <exception>
#include <utility>

#include "common/json_text.h"

namespace quindle::app {

namespace {

// The folder pick_folder starts in: its `start` argument, or empty when it has none.
Result<std::string> picker_start(const Json& args) {
  auto given = args.find("start");
  if (given == args.end() || given->is_null()) return std::string();
  if (!given->is_string())
    return fail("invalid args `start` for command `pick_folder`: invalid type: " +
                describe_unexpected(*given) + ", expected a string");
  return given->get<std::string>();
}

}  // namespace

// dispatch, picker and sink stay as constructed, so both worker threads use them without a lock;
// cancels does change, but through atomics.
struct Session::Shared {
  Shared(Dispatcher dispatch, FolderPicker picker, ProgressSink sink)
      : dispatch(std::move(dispatch)), picker(std::move(picker)), sink(std::move(sink)) {}

  Dispatcher dispatch;
  FolderPicker picker;
  ProgressSink sink;
  CallCancels cancels;
};

namespace {

class CallProgress final : public Progress {
 public:
  // Keeps references into Shared, so it must not outlive it; the job that makes one holds Shared
  // for as long as it runs.
  CallProgress(const ProgressSink& sink, const CallCancels& cancels, std::uint64_t call)
      : sink_(sink), cancels_(cancels), call_(call) {}

  void report(const ProgressStep& step) override {
    if (sink_) sink_(step);
  }
  bool cancelled() const override { return cancels_.cancelled(call_); }

 private:
  const ProgressSink& sink_;
  const CallCancels& cancels_;
  std::uint64_t call_;
};

// An error the dispatcher returns passes through unchanged. A thrown std::exception gives its own
// text as the error, anything else a message with the command's name.
Result<Json> run_call(const Dispatcher& dispatch, const std::string& name, const Json& args,
                      Progress& progress) {
  // An exception escaping here would end the whole program from the worker thread.
  try {
    return dispatch(name, args, progress);
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail("command `" + name + "` failed");
  }
}

}  // namespace

Dispatcher app_commands() {
  return [](std::string_view name, const Json& args, Progress& progress) {
    return invoke(name, args, progress);
  };
}

std::uint64_t CallCancels::next_call() { return next_++; }

void CallCancels::cancel_posted() {
  // Never lowers the mark that cancel_all raised.
  auto mark = cancel_below_.load();
  // Three calls posted hold 0, 1 and 2 and leave next_ at 3: the mark goes to 3, which stops those
  // three, while the next call gets number 3 and runs. A failed exchange reloads mark, so the loop
  // also ends when another thread has raised it far enough.
  auto posted = next_.load();
  while (mark < posted && !cancel_below_.compare_exchange_weak(mark, posted)) {
  }
}

void CallCancels::cancel_all() { cancel_below_ = UINT64_MAX; }

bool CallCancels::cancelled(std::uint64_t call) const { return call < cancel_below_.load(); }

bool runs_beside_operations(std::string_view command) { return command == "get_sync_status"; }

// thread_ is the last member declared, so the mutex, the queue and the flag that run uses exist
// before the thread starts.
SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

// Must not run on the worker's own thread, which cannot join itself.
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
      // The condition is tested under the lock before sleeping, so a job posted before the thread
      // gets here is not missed.
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, so post does not wait for a job to finish.
    job();
  }
}

Session::Session(Dispatcher dispatch, FolderPicker picker, ProgressSink sink)
    : shared_(std::make_shared<Shared>(std::move(dispatch), std::move(picker), std::move(sink))),
      worker_(std::make_unique<SerialWorker>()),
      status_worker_(std::make_unique<SerialWorker>()) {}

Session::~Session() { stop(); }

void Session::call(const std::string& name, const Json& args, Answered answered) {
  if (name == "cancel_operation") {
    shared_->cancels.cancel_posted();
    answered(Json(nullptr));
    return;
  }
  if (name == "pick_folder") {
    auto start = picker_start(args);
    if (!start) return answered(fail(start.error()));
    if (!shared_->picker)
      return answered(
          fail("The folder picker is not available here; type the folder's path instead."));
    // The callback holds answered and nothing of the Session, so the dialog may answer after the
    // Session is gone.
    shared_->picker(*start, [answered = std::move(answered)](PickedFolder picked) {
      if (!picked) return answered(fail(picked.error()));
      answered(*picked ? Json(**picked) : Json(nullptr));
    });
    return;
  }
  // Held until the job is queued: numbers follow the order of posting, and stop cannot take a
  // worker away between the check and the post.
  std::lock_guard lock(mutex_);
  if (stopping_) return answered(fail("Quindle is closing"));
  bool beside = runs_beside_operations(name);
  // Only the job holds answered, so a job dropped unrun destroys it unanswered.
  (beside ? status_worker_ : worker_)
      ->post([shared = shared_, number = shared_->cancels.next_call(), beside, name, args,
              answered = std::move(answered)] {
        CallProgress progress(shared->sink, shared->cancels, number);
        answered(run_call(shared->dispatch, name, args, progress));
        // The player has the answer; the old trees a fetch swapped out go behind it, before the
        // next call starts on this thread.
        if (!beside) empty_trash();
      });
}

void Session::cancel_all() { shared_->cancels.cancel_all(); }

void Session::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  // Comes before the waits below, so that a running call which asks its progress can end early.
  cancel_all();
  // Nothing posts any more: waits for the running calls to end and drops those not begun.
  worker_.reset();
  status_worker_.reset();
}

}  // namespace quindle::app
