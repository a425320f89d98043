/*
 * Turns the play-session part of get_sync_status into sentences, and frees a session on request.
 * session_line words the session for both print_play_status, which stays silent about parts the
 * status lacks, and run_session, which says so when no one is playing. text_of and time_of read
 * the JSON fields, so one that is missing or of another type becomes an empty string or 0 instead
 * of an exception.
 */
#include "cli/play_status.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "cli/actions.h"
#include "cli/time_text.h"
#include "platform/terminal.h"

namespace quindle::cli {
namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "20:14" for a time today, else the full "18-12-2026 20:14".
std::string since_text(std::int64_t seconds) {
  // Compares calendar days in local time, not hours passed: at 00:10 a session begun at 23:50 is
  // shown with its date. A time that cannot be converted also takes the full form.
  auto then = platform::local_time(seconds);
  auto now = platform::local_time(now_seconds());
  if (!then || !now || then->year != now->year || then->month != now->month ||
      then->day != now->day)
    return shown_time(seconds);
  // "20:14" needs six characters with its terminator, and snprintf cuts off anything beyond the
  // buffer.
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", then->hour, then->minute);
  return text;
}

std::string text_of(const app::Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t time_of(const app::Json& object, const char* key) {
  auto found = object.find(key);
  // Only a JSON integer counts; a number with a fraction gives 0 as well.
  return found != object.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

}  // namespace

std::string session_line(const std::string& player, std::int64_t since, bool live, bool this_pc) {
  // A stale session gets the same words on every PC, as this_pc matters only for a live one.
  if (!live)
    return player + "'s session since " + since_text(since) +
           " has gone quiet \u2013 that PC may have crashed (quindle-cli session release frees "
           "it).";
  return player + " is playing since " + since_text(since) + (this_pc ? " on this PC." : ".");
}

void print_play_status(const app::Json& status) {
  if (auto session = status.find("session"); session != status.end() && session->is_object())
    std::cout << session_line(text_of(*session, "player"), time_of(*session, "since"),
                              session->value("live", false), session->value("this_pc", false))
              << "\n";
  if (auto pending = status.find("pending_upload");
      pending != status.end() && pending->is_object()) {
    std::cout << "The game started " << shown_time(time_of(*pending, "since"));
    // A missing game_running counts as false, which words the game as ended.
    if (pending->value("game_running", false))
      std::cout << " still runs, but the wrap that would upload it afterwards has ended: run "
                   "\"quindle-cli push\" once you have quit the game.\n";
    else
      std::cout << " ended before its upload: run \"quindle-cli push\" to upload it.\n";
  }
  auto last = status.find("last_wrap");
  // Leaves the whole function, so a part that does not depend on last_wrap has to be printed
  // above.
  if (last == status.end() || !last->is_object()) return;
  for (const char* step : {"fetch", "upload"}) {
    auto found = last->find(step);
    // A step that is "done" is passed over. With the fetch done and the upload "failed", one line
    // appears, for the upload; an outcome that is missing reads as empty and is reported too.
    if (found == last->end() || !found->is_object() || text_of(*found, "outcome") == "done")
      continue;
    std::cout << "Last wrap (" << shown_time(time_of(*last, "finished")) << "): " << step << " "
              << text_of(*found, "outcome") << ": " << text_of(*found, "text") << "\n";
  }
}

int run_session(bool release) {
  if (release) {
    auto released = app::invoke("release_session", app::Json::object());
    if (!released) {
      std::cerr << released.error().text << "\n";
      if (!released.error().hint.empty()) std::cerr << released.error().hint << "\n";
      return exit_failed;
    }
    std::cout << text_of(*released, "message") << "\n";
    return exit_ok;
  }
  auto status = app::invoke("get_sync_status", app::Json::object());
  if (!status) {
    std::cerr << status.error().text << "\n";
    return exit_failed;
  }
  auto session = status->find("session");
  // No session is a normal answer, not a failure, so the status is exit_ok.
  if (session == status->end() || !session->is_object()) {
    std::cout << "No one is playing right now.\n";
    return exit_ok;
  }
  std::cout << session_line(text_of(*session, "player"), time_of(*session, "since"),
                            session->value("live", false), session->value("this_pc", false))
            << "\n";
  return exit_ok;
}

}  // namespace quindle::cli
