#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/play_session.h"
#include "app/session.h"
#include "cli/actions.h"
#include "cli/play_status.h"
#include "cli/sync_attempt.h"
#include "cli/time_text.h"
#include "platform/desktop.h"
#include "platform/disk.h"
#include "platform/interrupts.h"
#include "platform/places.h"
#include "platform/process.h"

namespace quindle::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t log_limit = 1024 * 1024;
// What a shell answers for a program it cannot start.
constexpr int exit_not_started = 127;
// What a shell answers for a command that an interrupt ended.
constexpr int exit_interrupted = 130;

// Under Steam nobody sees wrap's terminal, so what it did goes to a log in the data folder as
// well. A log that cannot be written must not keep anyone from playing.
class WrapLog {
 public:
  void write(const std::string& what) {
    // The heartbeat writes from a thread of its own.
    std::lock_guard lock(mutex_);
    std::cerr << "quindle-cli: " << what << "\n";
    auto root = platform::data_root();
    if (!root) return;
    std::string line = log_time_now() + "  " + what + "\n";
    auto appended =
        platform::append_to_capped_file(*root / "Quindle" / "wrap.log", line, log_limit);
    if (!appended && !warned_) {
      std::cerr << "quindle-cli: wrap.log: " << appended.error().text << "\n";
      warned_ = true;
    }
  }

 private:
  std::mutex mutex_;
  bool warned_ = false;  // guarded by mutex_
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

// A failure as one log line, with what the player can do about it.
std::string logged(const Error& error) {
  return one_line(error.text) + (error.hint.empty() ? "" : " \u2013 " + error.hint);
}

std::string command_line(const std::vector<std::string>& command) {
  std::string text;
  for (const auto& arg : command) {
    if (!text.empty()) text += ' ';
    text += arg.find_first_of(" \t\"'") == std::string::npos ? arg : "\"" + arg + "\"";
  }
  return text;
}

// Under Steam the log is all there is, so a fetch or upload that did not go through is also put
// on the desktop. Showing one may take seconds (a Windows balloon stays while its icon does), which
// must not hold back the game's start: each is shown on a thread of its own, one after the other,
// and the last is waited for before wrap ends. A desktop that cannot show it is noted in the log.
class DesktopNotes {
 public:
  explicit DesktopNotes(WrapLog& log) : log_(log) {}
  ~DesktopNotes() { wait(); }
  DesktopNotes(const DesktopNotes&) = delete;
  DesktopNotes& operator=(const DesktopNotes&) = delete;

  void tell(const std::string& title, const std::string& body) {
    wait();
    showing_ = std::thread([this, title, body] {
      if (auto shown = platform::notify_desktop("Quindle: " + title, body); !shown)
        log_.write("could not show a notification: " + shown.error().text);
    });
  }
  void wait() {
    if (showing_.joinable()) showing_.join();
  }

 private:
  WrapLog& log_;
  std::thread showing_;
};

std::string_view outcome_word(SyncAttempt::Outcome outcome) {
  switch (outcome) {
    case SyncAttempt::Outcome::done:
      return "done";
    case SyncAttempt::Outcome::failed:
      return "failed";
    case SyncAttempt::Outcome::refused:
      return "refused";
  }
  return "";
}

// Interrupts since a moment: the first one's arrival, noticed by a thread that looks ten times a
// second, so that an operation busy elsewhere still gets its full grace.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::uint64_t seen = platform::interrupts_so_far()) : seen_(seen) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        if (!first_ && platform::interrupts_so_far() > seen_) first_ = Clock::now();
        woken_.wait_for(lock, std::chrono::milliseconds(100));
      }
    });
  }
  ~InterruptWatch() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const { return platform::interrupts_so_far() > seen_; }
  // Whether the first interrupt came at least `grace` ago.
  bool past(std::chrono::milliseconds grace) const {
    std::lock_guard lock(mutex_);
    return first_ && Clock::now() - *first_ >= grace;
  }

 private:
  std::uint64_t seen_;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  std::optional<Clock::time_point> first_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread thread_;
};

// Renews this PC's lease every heartbeat until stopped. A renewal that fails is tried again at
// the next beat; a lease another PC took over is left to it.
class Heartbeat {
 public:
  Heartbeat(Lease& lease, std::chrono::seconds every, WrapLog& log) {
    thread_ = std::thread([this, &lease, every, &log] {
      bool warned = false;
      std::unique_lock lock(mutex_);
      while (!woken_.wait_for(lock, every, [this] { return stopping_; })) {
        lock.unlock();
        auto renewed = app::renew_play_session(lease);
        lock.lock();
        if (!renewed && !warned) {
          log.write("could not renew the play session: " + logged(renewed.error()));
          warned = true;
        } else if (renewed && !*renewed) {
          log.write("another PC took the play session over");
          lost_ = true;
          return;
        }
      }
    });
  }
  // Stops renewing; answers whether the lease is still this PC's as far as it knows.
  bool stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_all();
    if (thread_.joinable()) thread_.join();
    return !lost_;
  }
  ~Heartbeat() { stop(); }
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;  // guarded by mutex_
  bool lost_ = false;      // guarded by mutex_ until the thread is joined
  std::thread thread_;
};

// One wrap run: what it did, kept as the status's last_wrap, and the lease it holds.
class WrapRun {
 public:
  explicit WrapRun(const WrapOptions& options) : options_(options) {}

  int run() {
    log_.write("wrap: " + command_line(options_.command) + (options_.strict ? " (strict)" : ""));
    // Stopped before the game starts, wrap does not start it: Steam or the player changed their
    // mind.
    InterruptWatch before_game;
    if (options_.push) upload_what_a_lost_wrap_left();
    if (auto held = take_session()) return finish(*held);
    if (options_.pull) {
      auto fetched = sync(Direction::fetch, [&] { return before_game.interrupted(); });
      if (fetched != SyncAttempt::Outcome::done && options_.strict && !before_game.interrupted()) {
        log_.write("not started: the fetch did not succeed and --strict was given");
        return finish(status_for(fetched));
      }
    }
    if (before_game.interrupted()) {
      log_.write("not started: interrupted before the game started");
      return finish(exit_interrupted);
    }

    app::PendingUpload pending;
    if (options_.push) {
      auto marked = app::mark_upload_pending(platform_now());
      if (marked)
        pending = std::move(*marked);
      else
        log_.write("could not mark the upload as due: " + marked.error().text);
    }
    auto exit_status = play(pending);
    if (!exit_status) {
      app::clear_pending_upload(pending);
      return finish(exit_not_started);
    }
    int status = *exit_status;

    if (options_.push) {
      // What stopped the game is the game's; one more asks nothing: the upload gets its grace,
      // then stops cleanly.
      InterruptWatch watch(interrupts_at_game_end_);
      auto uploaded = sync(Direction::upload, [&] { return watch.past(options_.upload_grace); });
      if (uploaded == SyncAttempt::Outcome::done) app::clear_pending_upload(pending);
      // The program's own status wins: a game that failed says more than a failed upload.
      if (uploaded != SyncAttempt::Outcome::done && options_.strict && status == 0)
        status = status_for(uploaded);
    }
    return finish(status);
  }

 private:
  static int status_for(SyncAttempt::Outcome outcome) {
    return outcome == SyncAttempt::Outcome::refused ? exit_refused : exit_failed;
  }

  static std::int64_t platform_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // A wrap that died after its game left the game's upload undone; it goes first, before a fetch
  // can meet the changes.
  void upload_what_a_lost_wrap_left() {
    auto left = app::upload_left_behind();
    if (!left) return;
    if (left->game_running) {
      // Its save is still being written; this run's own upload after its game sends it too.
      log_.write("the game started " + shown_time(left->since) +
                 " still runs without the wrap that started it; its upload waits for this run's");
      return;
    }
    log_.write("the game started " + shown_time(left->since) +
               " ended without its upload; uploading it first");
    InterruptWatch watch;
    auto uploaded = sync(Direction::upload, [&] { return watch.past(options_.upload_grace); });
    if (uploaded == SyncAttempt::Outcome::done) app::forget_orphaned_upload();
  }

  // Takes the play session's lease. Answers the exit status when the game must not start:
  // another PC's player is in a game and --strict was given.
  std::optional<int> take_session() {
    auto taken = app::take_play_session(options_.stale_after.count());
    if (!taken) {
      log_.write("could not take the play session: " + logged(taken.error()));
      notes_.push_back("could not take the play session: " + one_line(taken.error().text));
      return std::nullopt;
    }
    if (taken->lease) {
      lease_ = *taken->lease;
      log_.write("play session taken as " + lease_->player);
      return std::nullopt;
    }
    const auto& held = *taken->held;
    auto text = session_line(held.lease.player, held.lease.since, held.live, held.this_pc);
    log_.write(text);
    notes_.push_back(text);
    desktop_.tell(held.lease.player + " is playing right now",
                  options_.strict ? text + " The game was not started."
                                  : text + " Your progress may not be uploaded after your game.");
    if (!options_.strict) return std::nullopt;
    log_.write("not started: another PC's player is in a game and --strict was given");
    return exit_refused;
  }

  // Runs the program while the lease is renewed and the fetch's old trees go; the marker of the
  // due upload learns which program the game is.
  Result<int> play(const app::PendingUpload& pending) {
    std::optional<Heartbeat> heartbeat;
    if (lease_) heartbeat.emplace(*lease_, options_.heartbeat, log_);
    std::thread emptying(app::empty_trash);
    started_ = true;
    auto exit_status = platform::run_and_wait(
        options_.command,
        [&pending](const platform::ProgramMark& game) { app::note_game_started(pending, game); });
    interrupts_at_game_end_ = platform::interrupts_so_far();
    emptying.join();
    if (heartbeat && !heartbeat->stop()) lease_.reset();
    if (!exit_status) {
      log_.write("could not start " + options_.command.front() + ": " + exit_status.error().text);
      started_ = false;
      return exit_status;
    }
    program_status_ = *exit_status;
    log_.write("program exited with status " + std::to_string(*exit_status));
    return exit_status;
  }

  // Fetches or uploads both folders, logs the outcome and tells the player of one that did not
  // go through; keeps it for last_wrap.
  SyncAttempt::Outcome sync(Direction direction, const std::function<bool()>& stop) {
    auto attempt = attempt_sync(direction, "both", false, stop);
    std::string what = direction == Direction::fetch ? "fetch" : "upload";
    std::string shown = attempt.text;
    switch (attempt.outcome) {
      case SyncAttempt::Outcome::done:
        log_.write(what + ": " + attempt.text);
        break;
      case SyncAttempt::Outcome::failed:
        shown = one_line(attempt.text);
        log_.write(what + " failed: " + shown +
                   (attempt.hint.empty() ? "" : " \u2013 " + attempt.hint));
        desktop_.tell(
            direction == Direction::fetch ? "fetch failed" : "upload failed",
            shown + (direction == Direction::fetch
                         ? ""
                         : " \u2013 your progress stays on this PC until it is uploaded."));
        break;
      case SyncAttempt::Outcome::refused:
        shown = one_line(attempt.question);
        if (!attempt.text.empty()) log_.write(what + ": " + attempt.text);
        log_.write(what + " refused: " + shown);
        desktop_.tell(direction == Direction::fetch ? "fetch refused" : "upload refused",
                      shown + " \u2013 open Quindle to choose.");
        break;
    }
    steps_[what] = {{"outcome", outcome_word(attempt.outcome)}, {"text", shown}};
    return attempt.outcome;
  }

  // Lets go of the lease and keeps what the run did; answers the exit status.
  int finish(int status) {
    if (lease_) {
      auto released = app::release_play_session(false);
      if (!released)
        log_.write("could not release the play session: " + logged(released.error()));
      else
        log_.write("play session released");
    }
    app::Json result = {
        {"finished", platform_now()},
        {"started", started_},
        {"program_status", program_status_ ? app::Json(*program_status_) : app::Json(nullptr)},
        {"fetch", steps_.value("fetch", app::Json(nullptr))},
        {"upload", steps_.value("upload", app::Json(nullptr))},
        {"notes", notes_},
        {"exit_status", status}};
    app::save_last_wrap(result);
    return status;
  }

  const WrapOptions& options_;
  WrapLog log_;
  DesktopNotes desktop_{log_};
  std::optional<Lease> lease_;
  bool started_ = false;
  std::optional<int> program_status_;
  std::uint64_t interrupts_at_game_end_ = 0;
  app::Json steps_ = app::Json::object();
  std::vector<std::string> notes_;
};

}  // namespace

int run_wrap(const WrapOptions& options) {
  // Steam stops a game by signalling the whole process group, a closed terminal hangs up on it:
  // the game gets what it gets, and wrap stays to upload what the game saved.
  platform::outlast_interrupts();
  return WrapRun(options).run();
}

}  // namespace quindle::cli
