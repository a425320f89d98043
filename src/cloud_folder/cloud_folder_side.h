#pragma once

// The cloud-folder room: the storage side of a folder that a desktop sync client mirrors, where
// each folder is a plain tree (Save, Mods) and the play session's lease a file beside them. Uses
// sync's storage-side interface and the rooms below it; never supabase, the bucket beside it.

#include <filesystem>
#include <memory>

#include "sync/storage_side.h"

namespace quindle::cloud_folder {

// The side of the cloud folder whose subfolders save_copy and mods_copy mirror the two folders
// (see sync::SyncFolders); lives for one command.
std::unique_ptr<sync::StorageSide> cloud_folder_side(const std::filesystem::path& save_copy,
                                                     const std::filesystem::path& mods_copy);

}  // namespace quindle::cloud_folder
