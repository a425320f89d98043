/*
 * Turns the report of a finished fetch or upload into the sentences a player reads and the JSON
 * that carries them. Both forms share one path: report_to_json takes its "message" from
 * report_message and a refusal's "text" from refusal_text, so the wording is decided in one place.
 * refusal_text picks the wording by the refusal's reason and builds the longer questions from the
 * facts of the two sides. Nothing is kept between calls; the results depend on the arguments, and
 * shown times also on the PC's time zone.
 */
#include "app/outcomes.h"

#include <cstdio>
#include <vector>

#include "game/save_progress.h"
#include "platform/terminal.h"
#include "restore/restore.h"

namespace quindle::app {

// A time that platform::local_time cannot convert reads the same as a missing one. The widths pad
// with zeros: day 5, month 3, 2026 at 7:04 gives "05-03-2026 07:04".
std::string shown_time(std::optional<std::int64_t> seconds) {
  if (!seconds) return no_time;
  auto local = platform::local_time(*seconds);
  if (!local) return no_time;
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d", local->day, local->month,
                local->year, local->hour, local->minute);
  return text;
}
namespace {

std::string title(FolderKind folder) { return folder == FolderKind::save ? "Save" : "Mods"; }

// The switch has no default, so a compiler that checks enum switches can point out an outcome
// added later without a word; until it has one it would reach the JSON as "".
std::string_view outcome_word(FolderOutcome outcome) {
  switch (outcome) {
    case FolderOutcome::fetched:
      return "fetched";
    case FolderOutcome::uploaded:
      return "uploaded";
    case FolderOutcome::nothing_new:
      return "nothing_new";
    case FolderOutcome::cloud_newer:
      return "cloud_newer";
    case FolderOutcome::no_folder:
      return "no_folder";
    case FolderOutcome::refused:
      return "refused";
  }
  return "";
}

// An absent value becomes an explicit null instead of a missing key, so a reader of the JSON finds
// the same keys whatever is known.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json side_json(const SideFacts& side) {
  return {{"time", optional_json(side.time)},
          {"lifetime_earnings", optional_json(side.lifetime_earnings)},
          {"day", optional_json(side.day)},
          {"written_by", optional_json(side.written_by)}};
}

// "18-12-2026 20:14 · lifetime earnings 5000 · day 20 · written by …", what is known of it.
std::string side_line(const SideFacts& side) {
  // "time unknown" stands for a missing time only; one that is there but cannot be converted comes
  // out of shown_time as no_time. The parts below are left out when unknown, so a side with
  // nothing known is just "time unknown".
  std::string line = side.time ? shown_time(*side.time) : "time unknown";
  if (side.lifetime_earnings)
    line += " \u00b7 lifetime earnings " + game::earnings_figure(*side.lifetime_earnings);
  if (side.day) line += " \u00b7 day " + std::to_string(*side.day);
  if (side.written_by) line += " \u00b7 written by " + *side.written_by;
  return line;
}

// The direction decides which side is called behind: a fetch with 5000 local and 3000 in the cloud
// blames the cloud save, an upload with 3000 local and 5000 in the cloud the local one. The
// figures stand in the same order in both, and an unknown one shows as "?".
std::string behind_text(const Refusal& refusal) {
  auto figure = [](const std::optional<double>& value) {
    return value ? game::earnings_figure(*value) : std::string("?");
  };
  std::string figures = "\n\nYour lifetime earnings: " + figure(refusal.local.lifetime_earnings) +
                        "\nCloud lifetime earnings: " + figure(refusal.cloud.lifetime_earnings) +
                        "\n\n";
  if (refusal.direction == Direction::fetch)
    return "The cloud save appears to be behind your local save." + figures +
           "Fetching would overwrite your more advanced local save.";
  return "Your local save appears to be behind the cloud version." + figures +
         "Uploading would overwrite a more advanced save.";
}

std::string both_changed_text(const Refusal& refusal) {
  bool save = refusal.folder == FolderKind::save;
  return std::string(save ? "Your save and the cloud save" : "Your mods and the cloud mods") +
         " have both changed since your last sync.\n\nYours: " + side_line(refusal.local) +
         "\nCloud: " + side_line(refusal.cloud) +
         "\n\nKeep one of them; the other is kept as a restore point.";
}

std::string_view reason_word(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::behind:
      return "behind";
    case RefusalReason::both_changed:
      return "both_changed";
    case RefusalReason::session:
      return "session";
  }
  return "";
}

}  // namespace

std::string session_warning(const PlaySession& session) {
  return session.lease.player +
         " is playing right now \u2013 the cloud save may not hold that session's progress yet.";
}

Json session_to_json(const std::optional<PlaySession>& session) {
  if (!session) return nullptr;
  return {{"player", session->lease.player},
          {"since", session->lease.since},
          {"renewed", session->lease.renewed},
          {"live", session->live},
          {"this_pc", session->this_pc}};
}

std::string refusal_text(const Refusal& refusal) {
  switch (refusal.reason) {
    case RefusalReason::behind:
      return behind_text(refusal);
    case RefusalReason::both_changed:
      return both_changed_text(refusal);
    case RefusalReason::session:
      return refusal.player +
             " is playing right now \u2013 uploading now would overwrite that session";
  }
  return "";
}

// With no configured place the sentence still names the recorded one twice, since that is where
// the restore would write once the player confirms.
std::string moved_text(const Moved& moved) {
  auto now = moved.configured ? "your settings now name " + *moved.configured
                              : std::string("your settings name no such folder now");
  return "This restore point was taken from " + moved.recorded + ", but " + now +
         ".\n\nRestoring it puts it back in " + moved.recorded + ".";
}

// The outcomes nothing_new, no_folder and refused add no line of their own. The returns below go
// by precedence: a refusal first, then a stop, then the direction, so the "nothing new" sentences
// are reached only by a run that came to its end.
std::string report_message(const SyncReport& report) {
  std::string where = report.supabase ? "Supabase." : "cloud.";
  std::vector<std::string> messages;
  bool any_folder = false;
  for (const auto& folder : report.folders) {
    // Tells an upload that found no folder at all from one whose folders were already up to date;
    // the two get different closing sentences.
    any_folder = any_folder || folder.outcome != FolderOutcome::no_folder;
    if (folder.outcome == FolderOutcome::fetched)
      messages.push_back(title(folder.folder) + " fetched from " + where);
    if (folder.outcome == FolderOutcome::uploaded)
      messages.push_back(title(folder.folder) + " uploaded to " + where);
    if (folder.outcome == FolderOutcome::cloud_newer)
      messages.push_back("Nothing new to upload for the " +
                         std::string(folder_word(folder.folder)) +
                         " \u2013 the cloud copy is newer.");
  }
  // A refusal says itself; the line tells only what was done before it. A stop tells both.
  if (report.refusal) return join_messages(messages, "");
  // A cancelled run gets a fixed word in place of the error's text: a stop on the mods reads
  // "Mods: cancelled.", after a line for the save if that was already done.
  if (report.stopped) {
    const auto& stop = *report.stopped;
    messages.push_back(
        title(stop.folder) + ": " +
        (stop.error.kind == ErrorKind::cancelled ? std::string("cancelled.") : stop.error.text));
    return join_messages(messages, "");
  }
  if (report.direction == Direction::fetch) {
    if (!report.session) return join_messages(messages, nothing_to_fetch);
    // The warning added next makes the list non-empty, so the sentence for nothing done has to be
    // put in by hand first; passed as the second argument it would no longer apply.
    if (messages.empty()) messages.emplace_back(nothing_to_fetch);
    messages.push_back(session_warning(*report.session));
    return join_messages(messages, "");
  }
  if (!any_folder) return join_messages(messages, nothing_to_upload);
  return join_messages(messages,
                       "Nothing new to upload \u2013 the cloud already has your latest version.");
}

// A run that found nothing to do is still ok. With a refusal, "message" may be empty while the
// question for the player sits in refusal's "text", so a front end has to look at both.
Json report_to_json(const SyncReport& report) {
  auto folders = Json::array();
  for (const auto& folder : report.folders)
    folders.push_back({{"folder", folder_word(folder.folder)},
                       {"outcome", outcome_word(folder.outcome)},
                       {"restore_point", optional_json(folder.restore_point)}});
  Json refusal = nullptr;
  if (report.refusal) {
    const auto& refused = *report.refusal;
    refusal = {{"folder", folder_word(refused.folder)},
               {"direction", refused.direction == Direction::fetch ? "fetch" : "upload"},
               {"reason", reason_word(refused.reason)},
               {"local", side_json(refused.local)},
               {"cloud", side_json(refused.cloud)},
               {"text", refusal_text(refused)}};
  }
  // An empty hint is sent as null, so the page can test for one without comparing strings.
  Json stopped = nullptr;
  if (report.stopped)
    stopped = {{"folder", folder_word(report.stopped->folder)},
               {"cancelled", report.stopped->error.kind == ErrorKind::cancelled},
               {"error", report.stopped->error.text},
               {"hint", report.stopped->error.hint.empty() ? Json(nullptr)
                                                           : Json(report.stopped->error.hint)}};
  return {{"ok", !report.refusal && !report.stopped},
          {"message", report_message(report)},
          {"folders", folders},
          {"refusal", refusal},
          {"stopped", stopped},
          {"session", session_to_json(report.session)}};
}

}  // namespace quindle::app
