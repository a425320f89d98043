#pragma once

// Folder trees to ZIP archive bytes and back. Archive bytes travel as std::string (a plain byte
// buffer that HTTP bodies and files take without a copy).

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"
#include "folders/swap.h"

namespace quindle::archive {

// Packs every file below `folder` (links not followed into folders) into one Deflate ZIP archive.
// A path that is missing or not a folder gives the empty archive. Fails with the OS error of a
// listing or read, "<path> is not a regular file" for a pipe, socket or device in the tree, or
// "Large file option has not been set" for a file over 4 GiB.
Result<std::string> pack_folder(const std::filesystem::path& folder);

// Replaces `target` by the archive's tree (then finished by finish, when given) through
// folders::replace_folder: the archive is only ever written into the empty staging folder. On any
// failure the target is left as it was. Fails with "invalid Zip archive: …", "unsupported Zip
// archive: …" or the OS error.
Result<void> unpack_archive(std::string_view bytes, const std::filesystem::path& target,
                            const folders::FillFolder& finish = {});

// A file the archive would unpack, decoded in memory, or why it could not be.
using ArchiveFile = Result<std::string>;

// The files unpack_archive would write at the paths `wanted` accepts (relative paths, components
// joined with "/"), keyed by path; the last entry of a path wins, as it would on disk. A file over
// max_size is not decoded and fails. Fails with "invalid Zip archive: …" when the bytes are no ZIP.
Result<std::map<std::string, ArchiveFile>> read_archive_files(
    std::string_view bytes, const std::function<bool(std::string_view path)>& wanted,
    std::uint64_t max_size);

}  // namespace quindle::archive
