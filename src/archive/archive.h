#pragma once

// The archive room: folder trees to ZIP archives and back. It packs a folder and fills an empty
// folder it is given; how a user's folder is replaced is the caller's, through folders. Uses
// platform, common and folders' tree walks and name rules, never folders' replacement.
//
// Folder trees to ZIP archives and back. An archive travels either as std::string (small ones:
// restore points, tests) or through a private temporary file; through a file, memory stays within
// fixed bounds whatever the archive's size: the file is written and read in pieces, and an entry
// is decoded with fixed-size buffers (a whole-entry buffer only below a fixed size), at most two
// entries at once. The central directory alone is held whole, a few hundred bytes per file.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/progress.h"
#include "common/result.h"
#include "platform/disk.h"

namespace quindle::archive {

// Packs every file below `folder` (links not followed into folders) into one Deflate ZIP archive,
// reporting each file packed to progress. A path that is missing or not a folder gives the empty
// archive. Fails with the OS error of a listing or read, "<path> is not a regular file" for a
// pipe, socket or device in the tree, "Large file option has not been set" for a file over 4 GiB,
// or cancelled_error when progress asks to stop.
Result<std::string> pack_folder(const std::filesystem::path& folder,
                                Progress& progress = no_progress());
// The same archive, byte for byte, appended to `archive`: the form that is uploaded, where a name
// must arrive as it is. So before anything is read, it fails naming the files when a name in the
// tree is not valid UTF-8 (and so could become another's); fails also like the above, or with
// the OS error of a write (the file then holds a partial archive).
Result<void> pack_folder(const std::filesystem::path& folder, platform::TempFile& archive,
                         Progress& progress = no_progress());

// Writes the archive's tree into `folder`, which is to be empty (a replacement's staging folder,
// see folders::replace_folder), each file written reported to progress as a step of unpacking
// `shown_as`'s name. Files are written two at a time where no two entries can name one file, and a
// failure told is the first in archive order. Fails with "invalid Zip archive: …",
// "unsupported Zip archive: …", the OS error or cancelled_error; what was written stays.
using FolderWriter = std::function<Result<void>(const std::filesystem::path& folder)>;

// Reads the archive's directory, so that an archive that cannot be read fails before anything is
// made, and answers the writer of its tree. The archive must outlive the writer and, in a file,
// stay unchanged meanwhile (a read then fails with its OS error).
Result<FolderWriter> unpacker(std::string_view bytes, const std::filesystem::path& shown_as,
                              Progress& progress = no_progress());
Result<FolderWriter> unpacker(const platform::TempFile& archive,
                              const std::filesystem::path& shown_as,
                              Progress& progress = no_progress());

// Both steps at once into `folder`, made when missing.
Result<void> unpack_archive(std::string_view bytes, const std::filesystem::path& folder,
                            Progress& progress = no_progress());
Result<void> unpack_archive(const platform::TempFile& archive, const std::filesystem::path& folder,
                            Progress& progress = no_progress());

// How many files an archive holds and their unpacked size. Fails with "invalid Zip archive: …" when
// the bytes are no ZIP.
struct ArchiveSize {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
Result<ArchiveSize> archive_size(std::string_view bytes);
Result<ArchiveSize> archive_size(const platform::TempFile& archive);

// Fails, naming them, when the archive's entries have names this system cannot store as given
// (folders::check_names_storable), so that a fetch can refuse before it replaces anything. An
// archive that cannot be read passes, for the unpack to report.
Result<void> check_storable(std::string_view bytes);
Result<void> check_storable(const platform::TempFile& archive);

// A file the archive would unpack, decoded in memory, or why it could not be.
using ArchiveFile = Result<std::string>;

// The files unpack_archive would write at the paths `wanted` accepts (relative paths, components
// joined with "/"), keyed by path; the last entry of a path wins, as it would on disk. A file over
// max_size is not decoded and fails. Fails with "invalid Zip archive: …" when the bytes are no ZIP.
Result<std::map<std::string, ArchiveFile>> read_archive_files(
    std::string_view bytes, const std::function<bool(std::string_view path)>& wanted,
    std::uint64_t max_size);
Result<std::map<std::string, ArchiveFile>> read_archive_files(
    const platform::TempFile& archive, const std::function<bool(std::string_view path)>& wanted,
    std::uint64_t max_size);

}  // namespace quindle::archive
