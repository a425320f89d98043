#pragma once

// Folder trees for tests (in a TempDir): files with set times and a snapshot of a tree for
// byte-for-byte comparisons.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"

namespace quindle::test {

// Creates or replaces a file (and its missing parent folders) with the given content.
void write_file(const std::filesystem::path& file, std::string_view content);
// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);
// Sets the modification time of a path itself (a link is not followed).
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0);

// The same, from nanoseconds since 1970 as mtime_nanoseconds (os.h) gives them.
void set_mtime_nanoseconds(const std::filesystem::path& path, std::int64_t nanoseconds);

// Sets the modification time of root and of everything below it (links themselves).
void set_tree_mtime(const std::filesystem::path& root, std::int64_t seconds, long nanoseconds = 0);

// Copies a tree of files and folders as `cp -a` would, keeping every modification time.
void copy_keeping_times(const std::filesystem::path& from, const std::filesystem::path& to);

// Every entry below root by relative path: "dir", "file <mtime ns> <content>" or
// "link <target>". Directories' times are left out, as copies never keep them.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& root);

// Every file below root by relative path, with its content only (no times, no folders).
Snapshot contents(const std::filesystem::path& root);

// Names directly inside a folder that begin with prefix, sorted.
std::vector<std::string> names_with_prefix(const std::filesystem::path& folder,
                                           std::string_view prefix);

}  // namespace quindle::test
