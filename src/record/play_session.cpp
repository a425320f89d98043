/*
 * Settles who this PC and its player are, and turns a lease found in a storage into a verdict on a
 * command. judged compares the lease's pc with the id kept on disk, session_elsewhere passes on
 * just a live session of another PC, and refuse_for_session makes a refusal out of the session a
 * report carries. The id is not cached in memory: each call of this_pc_id goes back to its file.
 */
#include "record/play_session.h"

#include <chrono>
#include <system_error>

#include "platform/desktop.h"
#include "platform/disk.h"
#include "platform/places.h"
#include "platform/secret.h"

namespace quindle::record {

namespace {

constexpr std::size_t pc_id_bytes = 16;

// Accepts just the form new_pc_id produces, 32 lower-case hex digits; an upper-case id counts as
// none and gets replaced.
bool is_pc_id(std::string_view text) {
  return text.size() == pc_id_bytes * 2 &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Result<std::string> new_pc_id() {
  unsigned char bytes[pc_id_bytes];
  if (auto drawn = platform::random_bytes(bytes, sizeof bytes); !drawn) return fail(drawn.error());
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (auto byte : bytes) {
    // High half first: the byte 0xA7 becomes "a7".
    id += hex[byte >> 4];
    id += hex[byte & 0xF];
  }
  return id;
}

std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

Result<std::string> this_pc_id() {
  auto root = platform::data_root();
  if (!root) return fail(root.error());
  auto folder = *root / "Quindle";
  if (auto made = platform::make_folders(folder); !made) return fail(made.error());
  auto file = folder / "pc_id";
  // Two programs starting at once must end up with one id: the first file made is it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto kept = platform::read_file(file, 1024); kept && is_pc_id(trimmed(*kept)))
      return trimmed(*kept);
    auto id = new_pc_id();
    if (!id) return fail(id.error());
    auto made = platform::create_new_file(file, *id);
    if (!made) return fail(made.error());
    // False means the file was already there, so the second round reads it again before anything
    // is overwritten.
    if (*made) return *id;
    if (attempt == 0) continue;
    // A file that is there but holds no id is replaced.
    if (auto written = platform::write_file_atomically(file, *id); !written)
      return fail(written.error());
    return *id;
  }
  return fail("no PC id could be kept");
}

std::string player_name(const SyncConfig& config) {
  if (config.player_name) {
    auto name = trimmed(*config.player_name);
    if (!name.empty()) return name;
  }
  auto user = platform::user_name();
  auto host = platform::host_name();
  // With one part missing the other stands alone, without the "@".
  if (user.empty()) return host.empty() ? "A player" : host;
  return host.empty() ? user : user + "@" + host;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<PlaySession> judged(const std::optional<FoundLease>& found) {
  if (!found) return std::nullopt;
  auto id = this_pc_id();
  // The empty id matches no parsed lease, as parse_lease turns away an empty pc, so a live session
  // then counts as another PC's.
  return judge_lease(found->lease, found->age, id ? *id : std::string());
}

std::optional<PlaySession> session_elsewhere(const std::optional<FoundLease>& found) {
  auto session = judged(found);
  if (!session || !held_elsewhere(*session)) return std::nullopt;
  return session;
}

std::optional<SyncReport> refuse_for_session(const SyncReport& report, SyncTarget target,
                                             bool force) {
  // Tests only that a session is present, not that it is live or held elsewhere, so report.session
  // must already be filtered the way session_elsewhere does it.
  if (force || !includes_save(target) || !report.session) return std::nullopt;
  if (report.direction != Direction::upload) return std::nullopt;
  Refusal refusal{FolderKind::save,
                  Direction::upload,
                  RefusalReason::session,
                  {},
                  {},
                  report.session->lease.player};
  SyncReport refused = report;
  refused.folders.push_back({FolderKind::save, FolderOutcome::refused, std::nullopt});
  refused.refusal = std::move(refusal);
  return refused;
}

}  // namespace quindle::record
