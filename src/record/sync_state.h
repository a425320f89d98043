#pragma once

// The sync record: what each folder and its cloud copy looked like right after the last sync that
// changed them. It can only ever vouch that the two sides are still in step; whenever anything
// differs from it, the usual time comparison decides.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/folder_kind.h"
#include "common/result.h"
#include "folders/tree.h"
#include "record/decision.h"

namespace quindle::record {

// Which storage a folder was synced with: {"cloud_folder", <canonical cloud subfolder>} or
// {"supabase", <address>, <bucket>}. The key is never part of it.
using Storage = std::vector<std::string>;

// One folder right after a sync: the storage, the local folder's setting, and both sides' state
// texts (a tree's latest time and fingerprint, or an object's updated_at as listed).
struct FolderRecord {
  Storage storage;
  std::string local_path;
  std::string local;
  std::string cloud;
  bool operator==(const FolderRecord&) const = default;
};

struct SyncRecord {
  std::optional<FolderRecord> save;
  std::optional<FolderRecord> mods;
  bool operator==(const SyncRecord&) const = default;
};

Storage cloud_folder_storage(const std::filesystem::path& cloud_subfolder);
Storage supabase_storage(std::string_view url, std::string_view bucket);

// A local folder's path as the record keeps it.
std::string path_text(const std::filesystem::path& path);
// A tree's state as the record keeps it: latest time to the nanosecond and the fingerprint.
std::string state_text(const folders::TreeState& state);

// The record's entry for the folder when it was made with this storage; null otherwise.
const FolderRecord* recorded_for(const SyncRecord& record, FolderKind folder,
                                 const Storage& storage);
// True only when the record holds exactly this entry for the folder: same storage, same local
// folder, and both sides unchanged since.
bool in_step(const SyncRecord& record, FolderKind folder, const FolderRecord& now);

// Which sides of the folder changed since the record's entry for this storage and local folder
// (a side whose state is unknown counts as changed); nothing when there is no such entry.
std::optional<Changes> changes_since(const SyncRecord& record, FolderKind folder,
                                     const Storage& storage, const std::string& local_path,
                                     const std::optional<std::string>& local,
                                     const std::optional<std::string>& cloud);

// What a fetch's restore point keeps so that undoing the fetch puts the record back: the folder's
// entry before the fetch (with a stand-in when there was none, so that the fetched cloud side
// counts as newer than the folder put back), and whether the folder was then in step with it.
std::string undo_text(const SyncRecord& record, FolderKind folder, const Storage& storage,
                      const std::string& local_path, const std::optional<std::string>& local);
// After a restore of such a point: the record as it was before the fetch, the folder now put back
// (`restored`, its state text now) counting as unchanged exactly when it was then. Text that is
// not an undo_text changes nothing; failures are ignored, as for note_folder.
void put_back_record(FolderKind folder, std::string_view undo, const std::string& restored);

// The record as stored, and back; text that is not a record gives an empty one, and an entry
// that is not whole is left out.
std::string sync_record_text(const SyncRecord& record);
SyncRecord parse_sync_record(std::string_view text);

// <data root>/Quindle/sync_state.json
Result<std::filesystem::path> sync_record_file();
// The stored record; empty when there is none or it cannot be read.
SyncRecord load_sync_record();
// Replaces the stored record in one step.
Result<void> save_sync_record(const SyncRecord& record);

// Sets one folder's entry (or, with none, drops it) and keeps the other's. A record that cannot be
// written costs only the next sync's comparison, so failures are ignored.
void note_folder(FolderKind folder, const std::optional<FolderRecord>& entry);

}  // namespace quindle::record
