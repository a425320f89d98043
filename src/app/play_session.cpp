/*
 * Keeps the lease that shows who is playing, in the cloud folder or the bucket, and three small
 * local files: the pending upload's marker, the wrap lock and the last wrap's result. Taking,
 * renewing and releasing go through a LeaseStore, so their logic is the same for both storages.
 * mark_upload_pending comes before note_game_started and clear_pending_upload, which do nothing
 * unless it got the lock. status_answer brings the lease, the marker and the last result together
 * with the sync status.
 */
#include "app/play_session.h"

#include <functional>
#include <system_error>

#include "app/json_records.h"
#include "app/operations.h"
#include "app/outcomes.h"
#include "cloud_folder/folder_lease.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "platform/places.h"
#include "record/play_session.h"
#include "restore/restore.h"
#include "supabase/bucket_rights.h"
#include "supabase/session_object.h"
#include "sync/sync.h"

namespace quindle::app {
namespace fs = std::filesystem;

namespace {

// Where the configured storage keeps the lease, and how to reach it.
struct LeaseStore {
  // An empty optional means that the storage was read and holds no lease; a failure means that it
  // could not be told.
  std::function<Result<std::optional<record::FoundLease>>()> read;
  // Answers false, not a failure, when a lease is already there; take_play_session and
  // renew_play_session rely on that to see that they came second.
  std::function<Result<bool>(const Lease&)> create;
  // Unlike create, replaces whatever lease is there, so callers read and judge the present one
  // first.
  std::function<Result<void>(const Lease&)> write;
  std::function<Result<void>()> remove;
};

// The closures capture by value because they outlive the settings: configured_store returns the
// store after its own config is gone, and a capture by reference would dangle. The three
// dereferences rest on uses_supabase being true only when URL, key and bucket name are all set.
Result<LeaseStore> lease_store(const SyncConfig& config) {
  if (sync::uses_supabase(config)) {
    std::string url = *config.supabase_url, key = *config.supabase_key,
                bucket = *config.bucket_name;
    return LeaseStore{
        [=] { return supabase::read_bucket_lease(url, key, bucket); },
        [=](const Lease& lease) { return supabase::create_bucket_lease(url, key, bucket, lease); },
        [=](const Lease& lease) { return supabase::write_bucket_lease(url, key, bucket, lease); },
        [=] { return supabase::remove_bucket_lease(url, key, bucket); }};
  }
  if (!config.cloud_path) return fail("Cloud path is not set");
  auto folder = platform::path_from_utf8(*config.cloud_path);
  return LeaseStore{
      [=] { return cloud_folder::read_folder_lease(folder); },
      [=](const Lease& lease) { return cloud_folder::create_folder_lease(folder, lease); },
      [=](const Lease& lease) { return cloud_folder::write_folder_lease(folder, lease); },
      [=] { return cloud_folder::remove_folder_lease(folder); }};
}

// The store of the settings as they are now: a wrap that runs for hours sees a change made
// meanwhile.
Result<LeaseStore> configured_store() {
  auto config = load_config();
  if (!config) return fail(config.error());
  return lease_store(*config);
}

// Makes the folder on each call, also when the caller only wants to read; the named file itself
// may not exist yet.
Result<fs::path> quindle_data_file(const char* name) {
  auto root = platform::data_root();
  if (!root) return fail(root.error());
  auto folder = *root / "Quindle";
  if (auto made = platform::make_folders(folder); !made) return fail(made.error());
  return folder / name;
}

constexpr auto marker_name = "pending_upload.json";
// Held by a running wrap for as long as it lives; never removed, so no one can lock a file
// another is about to delete.
constexpr auto wrap_lock_name = "wrap.lock";
constexpr auto last_wrap_name = "last_wrap.json";
constexpr std::uint64_t small_file_limit = 64 * 1024;

// Missing, unreadable, unparsable and non-object content all come out as nothing, so a damaged
// marker counts as no upload due. The false passed to parse makes bad JSON a discarded value
// instead of an exception.
std::optional<Json> read_json_file(const char* name) {
  auto file = quindle_data_file(name);
  if (!file || !platform::file_status(*file)) return std::nullopt;
  auto text = platform::read_file(*file, small_file_limit);
  if (!text) return std::nullopt;
  auto json = Json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

// Asks by trying to take the lock: a successful call with no lock inside means that another holder
// has it. A lock gained here is let go on return. When the lock cannot be tried at all, the answer
// is that no wrap runs.
bool wrap_running() {
  auto lock_file = quindle_data_file(wrap_lock_name);
  if (!lock_file) return false;
  auto lock = platform::try_lock_file(*lock_file);
  return lock && !lock->has_value();
}

}  // namespace

Result<std::optional<PlaySession>> read_play_session(const SyncConfig& config) {
  auto store = lease_store(config);
  if (!store) return fail(store.error());
  auto found = store->read();
  if (!found) return fail(found.error());
  return record::judged(*found);
}

// Loads the settings itself instead of calling configured_store, since the player's name must come
// from the same settings as the store.
Result<SessionTaken> take_play_session(std::int64_t stale_after) {
  auto config = load_config();
  if (!config) return fail(config.error());
  auto store = lease_store(*config);
  if (!store) return fail(store.error());
  auto id = record::this_pc_id();
  if (!id) return fail(id.error());
  auto now = record::now_seconds();
  // A new lease starts with since and renewed equal: taken at 1000 with stale_after 300 it holds
  // 1000, 1000, 300. Renewal later moves only the second.
  Lease lease{record::player_name(*config), *id, now, now, stale_after};
  auto created = store->create(lease);
  if (!created) return fail(created.error());
  if (*created) return SessionTaken{lease, std::nullopt};

  auto found = store->read();
  if (!found) return fail(found.error());
  if (auto session = record::judged(*found); session && held_elsewhere(*session))
    return SessionTaken{std::nullopt, session};
  // Stale, this PC's own, or not a lease at all: ours now. Two PCs taking over at once both
  // write; what the storage holds afterwards says which of them has it.
  if (auto written = store->write(lease); !written) return fail(written.error());
  auto after = store->read();
  if (!after) return fail(after.error());
  auto session = record::judged(*after);
  if (session && !session->this_pc && session->live) return SessionTaken{std::nullopt, session};
  return SessionTaken{lease, std::nullopt};
}

// The caller's lease is changed only after the storage has accepted the new one, so after a
// failure or a false it still holds the last renewal that went through. A create that answers
// false means that another lease appeared since the read, and the session is not this caller's.
Result<bool> renew_play_session(Lease& lease) {
  auto store = configured_store();
  if (!store) return fail(store.error());
  auto found = store->read();
  if (!found) return fail(found.error());
  auto renewed = lease;
  renewed.renewed = record::now_seconds();
  if (!*found) {
    // Freed by hand while the game still runs: the game's player still holds the session.
    auto created = store->create(renewed);
    if (!created) return fail(created.error());
    if (*created) lease = renewed;
    return *created;
  }
  // Only the PC is compared: a lease with this PC's id is overwritten with the caller's, whatever
  // player or start time it names.
  if ((*found)->lease.pc != lease.pc) return false;
  if (auto written = store->write(renewed); !written) return fail(written.error());
  lease = renewed;
  return true;
}

// Reads before removing, both to check the owner and to have the lease to answer with. Finding
// none is a success with nothing in it. With anyone set, this PC's id is not looked up, so a
// failure to get it cannot keep a session from being freed.
Result<std::optional<Lease>> release_play_session(bool anyone) {
  auto store = configured_store();
  if (!store) return fail(store.error());
  auto found = store->read();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<Lease>();
  if (!anyone) {
    auto id = record::this_pc_id();
    if (!id) return fail(id.error());
    if ((*found)->lease.pc != *id) return std::optional<Lease>();
  }
  if (auto removed = store->remove(); !removed) return fail(removed.error());
  return std::optional<Lease>((*found)->lease);
}

// The lock is taken before the marker is written, so a second wrap leaves the first one's marker
// alone. That wrap gets a PendingUpload without a lock, which is no failure. If writing the marker
// fails, the lock goes with the return.
Result<PendingUpload> mark_upload_pending(std::int64_t since) {
  auto lock_file = quindle_data_file(wrap_lock_name);
  if (!lock_file) return fail(lock_file.error());
  auto lock = platform::try_lock_file(*lock_file);
  if (!lock) return fail(lock.error());
  if (!lock->has_value()) return PendingUpload{};
  auto marker = quindle_data_file(marker_name);
  if (!marker) return fail(marker.error());
  if (auto written = platform::write_file_atomically(*marker, Json{{"since", since}}.dump());
      !written)
    return fail(written.error());
  return PendingUpload{std::move(*lock), since};
}

// Writes the whole marker anew, so since is repeated from pending; leaving it out would lose the
// start time. The result looks like {"since": 1000, "game": {"id": 42, "began": 7}}.
void note_game_started(const PendingUpload& pending, const platform::ProgramMark& game) {
  if (!pending.lock) return;
  auto marker = quindle_data_file(marker_name);
  if (!marker) return;
  Json noted = {{"since", pending.since}, {"game", {{"id", game.id}, {"began", game.began}}}};
  // Without the mark the game reads as ended once its wrap is gone, which asks for the upload.
  ignore_failure(platform::write_file_atomically(*marker, noted.dump()));
}

// The marker goes before the lock is let go. The other way round, upload_left_behind could in
// between see a marker with no running wrap and report an upload that is already done, or a new
// wrap could write its marker and have it removed here.
void clear_pending_upload(PendingUpload& pending) {
  if (!pending.lock) return;
  if (auto marker = quindle_data_file(marker_name)) ignore_failure(platform::remove_entry(*marker));
  pending.lock.reset();
}

// A marker without a whole number for since still counts as an upload due, with since left at 0.
std::optional<LeftUpload> upload_left_behind() {
  auto marker = read_json_file(marker_name);
  if (!marker || wrap_running()) return std::nullopt;
  LeftUpload left;
  if (auto since = marker->find("since"); since != marker->end() && since->is_number_integer())
    left.since = since->get<std::int64_t>();
  // Markers of earlier versions name no game: it counts as ended.
  if (auto game = marker->find("game"); game != marker->end() && game->is_object()) {
    // A missing key gives null, which fails the number tests below. The parser stores a negative
    // number as signed, so a began of -1 is refused as well, and game_running then stays false.
    auto id = game->value("id", Json());
    auto began = game->value("began", Json());
    if (id.is_number_integer() && began.is_number_unsigned())
      left.game_running =
          platform::still_running({id.get<std::int64_t>(), began.get<std::uint64_t>()});
  }
  return left;
}

// A running wrap's marker is spared too, as upload_left_behind answers nothing for it.
void forget_orphaned_upload() {
  auto left = upload_left_behind();
  if (!left || left->game_running) return;
  if (auto marker = quindle_data_file(marker_name)) ignore_failure(platform::remove_entry(*marker));
}

// Invalid UTF-8 in the result is replaced, where dump would otherwise throw. The -1 keeps the JSON
// on one line.
void save_last_wrap(const Json& result) {
  if (auto file = quindle_data_file(last_wrap_name))
    ignore_failure(platform::write_file_atomically(
        *file, result.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

Json status_answer(const SyncConfig& config) {
  bool lease_listed = false;
  auto json = status_to_json(sync_status(config, &lease_listed));
  // Why the cloud could not be read stays the answer's last key.
  auto cloud_error = json.contains("cloud_error") ? json["cloud_error"] : Json(nullptr);
  json.erase("cloud_error");
  std::optional<PlaySession> session;
  // In Supabase mode the status's own listing tells whether there is a lease to read.
  bool look = sync::uses_supabase(config) ? lease_listed : config.cloud_path.has_value();
  // A lease that cannot be read leaves "session" null and does not spoil the rest of the status.
  if (look)
    if (auto read = read_play_session(config)) session = *read;
  json["session"] = session_to_json(session);
  auto pending = upload_left_behind();
  json["pending_upload"] =
      pending ? Json{{"since", pending->since}, {"game_running", pending->game_running}}
              : Json(nullptr);
  auto last = read_json_file(last_wrap_name);
  json["last_wrap"] = last ? *last : Json(nullptr);
  // An empty listing is only what the key may see: a key that may not read is not told that
  // nobody uploaded.
  bool listed_nothing = sync::uses_supabase(config) && cloud_error.is_null() &&
                        json["save_cloud_mtime"].is_null() && json["mods_cloud_mtime"].is_null() &&
                        !lease_listed;
  // The question about the key's rights is asked only after a bucket listing that succeeded and
  // showed no save, no mods and no lease; a single save there gives null without asking.
  json["cloud_warning"] = listed_nothing && supabase::key_may_not_read(config)
                              ? Json(supabase::looks_empty_text)
                              : Json(nullptr);
  json["cloud_error"] = cloud_error;
  return json;
}

// Passes true, so another PC's lease goes as well, even a live one. The message is built from the
// lease as it was before removal, and having nothing to release is still ok.
Result<Json> release_session(const Json&, Progress&) {
  auto released = release_play_session(true);
  if (!released) return fail(released.error());
  std::string message = *released ? "Released the session of " + (*released)->player +
                                        ", playing since " + shown_time((*released)->since) + "."
                                  : "There is no play session to release.";
  return Json{{"ok", true}, {"message", message}};
}

}  // namespace quindle::app
