#pragma once

// The storage's side of a fetch or an upload: what the one flow of each (sync/flow.h) asks of the
// cloud folder and of the bucket alike. A side only answers what it holds and writes what it is
// given; every rule of what is fetched, uploaded, guarded, kept or recorded is the flow's.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/folder_kind.h"
#include "common/progress.h"
#include "common/result.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "game/save_progress.h"
#include "record/steps.h"
#include "record/sync_state.h"
#include "record/sync_types.h"

namespace quindle::sync {

// One folder of this PC as a command measured it: a record::LocalSide with where it is and, for
// a side that replaces only what changed, every entry of its walk.
struct LocalFolder {
  FolderKind folder = FolderKind::save;
  std::filesystem::path path;
  record::LocalSide side;
  std::optional<folders::ListedTree> listing;
};

// One folder's cloud copy as the storage shows it before anything is brought here.
struct CloudLook {
  bool present = false;  // a copy is there: the cloud subfolder, or the listed object
  bool empty = false;    // there but holding nothing, as the subfolder a first upload makes
  // Its latest time: a tree's at full resolution, an object's as listed; nothing when unknown.
  std::optional<platform::FileTime> time;
  // As the sync record keeps it; nothing when it is not there.
  std::optional<std::string> state;
};

// A cloud copy at hand, for as long as the command needs it: the cloud subfolder itself, or the
// object downloaded.
class CloudCopy {
 public:
  virtual ~CloudCopy() = default;
  // What the game's files in it say of a save's progress.
  virtual game::SaveProgress save_progress() = 0;
  // Fails, naming them, when it holds names this system cannot store as given.
  virtual Result<void> check_storable() = 0;
};

// What a fetch that the flow decided hands the side: the finish of the replacement (the save's
// fix-up, the check that nothing moved since the decision, the restore point of the folder).
struct FetchPlan {
  const LocalFolder* local = nullptr;
  CloudCopy* copy = nullptr;
  folders::Finish finish;
};

// What an upload that the flow decided hands the side.
struct UploadPlan {
  const LocalFolder* local = nullptr;
  // The copy the flow brought (for the guard, or to keep it), when it did.
  CloudCopy* copy = nullptr;
  // Fails when either side moved since the decision; run at the last moment before the cloud
  // copy is replaced.
  std::function<Result<void>()> check;
  // Whether the cloud copy replaced is kept as a restore point, and what the point says of it.
  bool keep_replaced = false;
  std::optional<double> replaced_earnings;
};

// What a replacement left: the restore point it kept, and the replaced side's new state as the
// sync record keeps it (nothing when it cannot be told).
struct Replaced {
  std::optional<std::string> point;
  std::optional<std::string> state;
};

class StorageSide {
 public:
  virtual ~StorageSide() = default;

  // Whether this is the bucket, as answers name the storage ("… from Supabase.").
  virtual bool is_bucket() const = 0;
  // The storage in the sync record's words, for the folder.
  virtual record::Storage record_key(FolderKind folder) const = 0;
  // Why a fetch's restore point was kept, as the point tells it.
  virtual std::string_view before_fetch_reason() const = 0;
  // Whether the flow guards the save's progress against this storage.
  virtual bool guards_progress() const = 0;
  // Whether its replacements want the local folder's listing (LocalFolder::listing).
  virtual bool replaces_parts() const = 0;

  // Readies the storage for a command: fails when it cannot be reached, as a cloud folder whose
  // drive is not mounted or a bucket that cannot be listed.
  virtual Result<void> open(Direction direction) = 0;
  // Another PC's live play session, as the storage's lease shows it.
  virtual std::optional<PlaySession> session_elsewhere() = 0;
  // Readies the storage to take uploads, once the upload goes ahead.
  virtual Result<void> ready_for_upload() = 0;

  // The folder's cloud copy as it is now. Fails when it is there but cannot be read.
  virtual Result<CloudLook> look(FolderKind folder) = 0;
  // Brings the folder's cloud copy to hand, reporting to progress; cancelled when it asks.
  virtual Result<std::unique_ptr<CloudCopy>> bring(FolderKind folder, Progress& progress) = 0;
  // Fails with record::cloud_changed when the folder's cloud copy is no longer as looked.
  virtual Result<void> still_as_looked(FolderKind folder, Direction direction) = 0;

  // Replaces the local folder by the copy brought, through the staged replacement and its finish;
  // on failure the folder is exactly as it was.
  virtual Result<Replaced> fetch(const FetchPlan& plan, Progress& progress) = 0;
  // Replaces the folder's cloud copy by the local folder; on failure before it was sent, the
  // cloud copy is as it was.
  virtual Result<Replaced> upload(const UploadPlan& plan, Progress& progress) = 0;
};

}  // namespace quindle::sync
