#pragma once

// The one fetch and the one upload, over whichever storage the settings choose (a StorageSide):
// the decision from the sync record, the progress guard, the refusals, the checks that nothing
// moved before a swap, the restore point and the record are made here once for both.

#include <filesystem>

#include "common/progress.h"
#include "common/result.h"
#include "record/sync_types.h"
#include "sync/storage_side.h"

namespace quindle::sync {

// Fetches the target folders whose cloud copy the decision takes (record/decision.h), guarding the
// save's progress where the side asks for it unless forced, keeping each folder as a restore point
// before it is replaced, and answers what happened to each; a refusal ends the run at its folder.
// A folder is replaced only while its cloud copy and the folder are still as the decision found
// them (record::cloud_changed, record::local_changed). When progress asks to stop, the folder
// being replaced is left as it was (cancelled).
Result<SyncReport> pull(StorageSide& side, const std::filesystem::path& save_folder,
                        const std::filesystem::path& mods_folder, SyncTarget target, bool force,
                        Progress& progress = no_progress());

// Uploads the target folders the decision sends, refused while another PC's player is in a game
// (unless forced), guarding the cloud save's progress likewise and keeping a cloud copy that holds
// what this PC has not seen as a restore point; answers like pull.
Result<SyncReport> push(StorageSide& side, const std::filesystem::path& save_folder,
                        const std::filesystem::path& mods_folder, SyncTarget target, bool force,
                        Progress& progress = no_progress());

}  // namespace quindle::sync
