#pragma once

// Dating a folder tree and replacing one tree by a copy of another.

#include <filesystem>

#include "common/result.h"
#include "folders/swap.h"
#include "platform/platform.h"

namespace quindle::folders {

using FileTime = platform::FileTime;

// The latest modification time in the tree at path: the root's own, every directory's and every
// file's, links followed. An entry that cannot be dated is left out; the root failing to be dated
// or listed fails. Each directory is walked once, so links that lead back cannot loop.
Result<FileTime> latest_mtime(const std::filesystem::path& path);

// Work done on a finished copy before it takes the destination's place.
using FinishCopy = FillFolder;

// Makes destination a copy of source's tree and nothing else (then finished by finish, when
// given), through replace_folder. A missing source changes nothing; a source that is not a
// directory is refused. On failure destination is exactly as it was.
Result<void> replace_with_copy(const std::filesystem::path& source,
                               const std::filesystem::path& destination,
                               const FinishCopy& finish = {});

// Copies a file, or a whole tree merged into what is at destination. Files keep their content,
// permission bits and modification time; directories are created anew. Anything else (a pipe, a
// socket, a device) fails with "<path> is not a regular file". Stops at the first failure,
// leaving what was copied so far.
Result<void> copy_recursive(const std::filesystem::path& source,
                            const std::filesystem::path& destination);

// Creates a folder with any missing parents; an existing folder is fine.
Result<void> make_folders(const std::filesystem::path& path);

}  // namespace quindle::folders
