/*
 * Remembers, for the save and the mods folder, which storage and local path were last synced and
 * how both sides looked then, as JSON under the data root. changes_since holds those state texts
 * against the present ones to tell which side moved. undo_text packs an entry into a string that
 * put_back_record later turns into a record entry again. Updates go through note_folder, which
 * loads the whole record, changes one entry and saves it, so the other folder's entry is carried
 * along. A file that cannot be read or parsed counts as an empty record.
 */
#include "record/sync_state.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "folders/tree.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "platform/places.h"

namespace quindle::record {
namespace fs = std::filesystem;

namespace {

// Far more than two entries ever need; anything bigger is not a record of ours.
constexpr std::uint64_t record_limit = 1 << 20;

std::optional<FolderRecord>& entry_of(SyncRecord& record, FolderKind folder) {
  return folder == FolderKind::save ? record.save : record.mods;
}

const std::optional<FolderRecord>& entry_of(const SyncRecord& record, FolderKind folder) {
  return folder == FolderKind::save ? record.save : record.mods;
}

nlohmann::json entry_json(const FolderRecord& entry) {
  return {{"storage", entry.storage},
          {"local_path", entry.local_path},
          {"local", entry.local},
          {"cloud", entry.cloud}};
}

// All or nothing: one missing or mistyped field drops the entry, and the folder then counts as
// never synced. What does come out has at least one storage part and two non-empty states; only
// local_path may be empty.
std::optional<FolderRecord> parse_entry(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> const std::string* {
    auto found = json.find(key);
    if (found == json.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
  };
  auto storage = json.find("storage");
  if (storage == json.end() || !storage->is_array() || storage->empty()) return std::nullopt;
  FolderRecord entry;
  for (const auto& part : *storage) {
    if (!part.is_string()) return std::nullopt;
    entry.storage.push_back(part.get<std::string>());
  }
  const auto* local_path = text("local_path");
  const auto* local = text("local");
  const auto* cloud = text("cloud");
  if (!local_path || !local || !cloud || local->empty() || cloud->empty()) return std::nullopt;
  entry.local_path = *local_path;
  entry.local = *local;
  entry.cloud = *cloud;
  return entry;
}

}  // namespace

// u8string gives UTF-8 on every platform, where string() on Windows would go through the active
// code page.
std::string path_text(const fs::path& path) {
  auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

Storage cloud_folder_storage(const fs::path& cloud_subfolder) {
  return {"cloud_folder", path_text(platform::resolved_path(cloud_subfolder))};
}

// The leading word keeps the two modes apart, so a record made with a cloud folder never matches a
// bucket.
Storage supabase_storage(std::string_view url, std::string_view bucket) {
  return {"supabase", std::string(url), std::string(bucket)};
}

std::string state_text(const folders::TreeState& state) {
  char text[64];
  // 5 seconds, 70 nanoseconds and a fingerprint of 255 give "5.000000070 00000000000000ff". These
  // texts are stored and compared as strings, so a change of format would make each recorded
  // folder look changed.
  std::snprintf(text, sizeof text, "%lld.%09lld %016llx",
                static_cast<long long>(state.latest.seconds),
                static_cast<long long>(state.latest.nanoseconds),
                static_cast<unsigned long long>(state.fingerprint));
  return text;
}

// The pointer leads into record and is good only while that entry stays in place.
const FolderRecord* recorded_for(const SyncRecord& record, FolderKind folder,
                                 const Storage& storage) {
  const auto& entry = entry_of(record, folder);
  if (!entry || entry->storage != storage) return nullptr;
  return &*entry;
}

bool in_step(const SyncRecord& record, FolderKind folder, const FolderRecord& now) {
  const auto& entry = entry_of(record, folder);
  return entry && *entry == now;
}

std::optional<Changes> changes_since(const SyncRecord& record, FolderKind folder,
                                     const Storage& storage, const std::string& local_path,
                                     const std::optional<std::string>& local,
                                     const std::optional<std::string>& cloud) {
  const auto* entry = recorded_for(record, folder, storage);
  if (!entry || entry->local_path != local_path) return std::nullopt;
  // A side with no state now, being missing or unreadable, counts as changed.
  return Changes{!local || *local != entry->local, !cloud || *cloud != entry->cloud};
}

namespace {

// Stands where no real state can: a state text is a time and a fingerprint, or a date-time.
constexpr auto not_a_state = "undone";

}  // namespace

std::string undo_text(const SyncRecord& record, FolderKind folder, const Storage& storage,
                      const std::string& local_path, const std::optional<std::string>& local) {
  const auto* entry = recorded_for(record, folder, storage);
  bool ours = entry && entry->local_path == local_path;
  // Copies the old entry, since its local state is still compared below; without one, both states
  // get the marker that equals no real state.
  auto before = ours ? *entry : FolderRecord{storage, local_path, not_a_state, not_a_state};
  auto json = entry_json(before);
  // With no record the folder counts as unchanged, so that what the fetch brought stays newer:
  // after an undo an upload must not send the old save over the one the player turned away.
  json["in_step"] = !ours || (local && *local == entry->local);
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void put_back_record(FolderKind folder, std::string_view undo, const std::string& restored) {
  auto json = nlohmann::json::parse(undo, nullptr, false);
  // Text that failed to parse gives a discarded value, which is no object either, so this one test
  // covers both.
  if (!json.is_object()) return;
  auto entry = parse_entry(json);
  auto in_step = json.find("in_step");
  if (!entry || in_step == json.end() || !in_step->is_boolean()) return;
  // With in_step true the restored folder matches its entry. If the cloud state is the marker,
  // changes_since then reports local false and cloud true: decide_upload answers cloud_newer, and
  // decide_fetch would transfer. With in_step false the local side counts as changed as well.
  entry->local = in_step->get<bool>() ? restored : not_a_state;
  note_folder(folder, entry);
}

std::string sync_record_text(const SyncRecord& record) {
  // Starts as an object so that an empty record is written as {} and not as null.
  nlohmann::json json = nlohmann::json::object();
  if (record.save) json["save"] = entry_json(*record.save);
  if (record.mods) json["mods"] = entry_json(*record.mods);
  // A path that is not UTF-8 is stored with replacement characters; it then matches no folder,
  // which only costs the shortcut.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

SyncRecord parse_sync_record(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  SyncRecord record;
  // The entries are parsed apart, so a broken save entry leaves the mods entry usable.
  if (auto save = json.find("save"); save != json.end()) record.save = parse_entry(*save);
  if (auto mods = json.find("mods"); mods != json.end()) record.mods = parse_entry(*mods);
  return record;
}

Result<fs::path> sync_record_file() {
  auto root = platform::data_root();
  if (!root) return fail(root.error());
  return *root / "Quindle" / "sync_state.json";
}

SyncRecord load_sync_record() {
  auto file = sync_record_file();
  if (!file) return {};
  auto text = platform::read_file(*file, record_limit);
  if (!text) return {};
  return parse_sync_record(*text);
}

Result<void> save_sync_record(const SyncRecord& record) {
  auto file = sync_record_file();
  if (!file) return fail(file.error());
  if (auto made = platform::make_folders(file->parent_path()); !made) return made;
  return platform::write_file_atomically(*file, sync_record_text(record));
}

// An empty entry removes the folder from the record. Nothing is written when the entry is already
// as wanted, and a failed save is not reported to the caller.
void note_folder(FolderKind folder, const std::optional<FolderRecord>& entry) {
  auto record = load_sync_record();
  if (entry_of(record, folder) == entry) return;
  entry_of(record, folder) = entry;
  ignore_failure(save_sync_record(record));
}

}  // namespace quindle::record
