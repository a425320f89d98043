#pragma once

// The play session's lease in a cloud folder, beside Save and Mods: the cloud-folder mode's store
// of the lease that quindle-cli wrap keeps while a game runs.

#include <filesystem>
#include <optional>

#include "common/result.h"
#include "record/lease.h"
#include "record/play_session.h"

namespace quindle::cloud_folder {

// The cloud folder's lease; nothing when there is none, or none that reads as a lease. Fails with
// the OS error text when the file is there but cannot be read.
Result<std::optional<record::FoundLease>> read_folder_lease(
    const std::filesystem::path& cloud_folder);
// Makes the lease file unless there is one; answers whether it was made. A sync client may still
// bring another PC's file over it; the PC id in it tells afterwards whose it is.
Result<bool> create_folder_lease(const std::filesystem::path& cloud_folder, const Lease& lease);
// Puts the lease in place of whatever is there.
Result<void> write_folder_lease(const std::filesystem::path& cloud_folder, const Lease& lease);
// Removes the lease file; a missing one is fine.
Result<void> remove_folder_lease(const std::filesystem::path& cloud_folder);

// Another PC's live session in the cloud folder's lease (see record::session_elsewhere); one that
// cannot be read holds nothing back.
std::optional<PlaySession> session_elsewhere_in(const std::filesystem::path& cloud_folder);

}  // namespace quindle::cloud_folder
