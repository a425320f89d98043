#pragma once

// Folder trees to ZIP archive bytes and back. Archive bytes travel as std::string (a plain byte
// buffer that HTTP bodies and files take without a copy).

#include <filesystem>
#include <string>
#include <string_view>

#include "common/progress.h"
#include "common/result.h"

namespace quindle::archive {

// Packs every file below `folder` (links not followed into folders) into one Deflate ZIP archive,
// reporting each file packed to progress. A path that is missing or not a folder gives the empty
// archive. Fails with the OS error of a listing or read, "Large file option has not been set" for
// a file over 4 GiB, or cancelled_error when progress asks to stop.
Result<std::string> pack_folder(const std::filesystem::path& folder,
                                Progress& progress = no_progress());

// Replaces `target` by the archive's tree, atomically, reporting each file written to progress:
// on any failure, a stop that progress asked for included, the target is left as it was. Fails
// with "invalid Zip archive: …", "unsupported Zip archive: …", the OS error or cancelled_error.
Result<void> unpack_archive(std::string_view bytes, const std::filesystem::path& target,
                            Progress& progress = no_progress());

}  // namespace quindle::archive
