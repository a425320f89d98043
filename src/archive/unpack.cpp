#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "archive/zip_reader.h"
#include "common/utf8.h"
#include "folders/tree.h"
#include "platform/platform.h"

namespace quindle::archive {
namespace fs = std::filesystem;
namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The entry's place below the extraction folder, or nothing when its name would leave it.
std::optional<fs::path> resolve(const ZipEntry& entry) {
  const std::string& name = entry.name;
  if (entry.name_has_nul || name.empty() || is_separator(name.front())) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = name;
  bool first = true;
  while (!rest.empty() || first) {
    auto cut = std::find_if(rest.begin(), rest.end(), is_separator);
    std::string_view part(rest.begin(), cut);
    rest = cut == rest.end() ? std::string_view() : std::string_view(cut + 1, rest.end());
    bool drive = part.size() >= 2 && part[1] == ':' &&
                 ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    if (first && drive) return std::nullopt;
    first = false;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  fs::path path;
  // Entry names are UTF-8 whatever the OS spells paths in.
  for (auto part : parts) path /= fs::path(std::u8string(part.begin(), part.end()));
  return path;
}

Result<void> write_entry(const ArchiveSource& bytes, const ZipEntry& entry, const fs::path& file,
                         Scratch& scratch) {
  errno = 0;
  auto opened = platform::open_file(file, "wb");
  if (!opened) return fail(opened.error());
  std::unique_ptr<std::FILE, FileClose> out(*opened);
  auto written = read_entry(
      bytes, entry,
      [&](const unsigned char* data, std::size_t size) {
        if (std::fwrite(data, 1, size, out.get()) != size) {
          return Result<void>(fail(platform::os_error_text(errno)));
        }
        return Result<void>();
      },
      &scratch);
  if (!written) return written;
  // The tree is flushed before it takes the folder's place; starting each file's writing now lets
  // the disk work while the next ones are unpacked.
  if (auto started = platform::start_writing_out(out.get(), entry.size); !started) return started;
  if (std::fclose(out.release()) != 0) return fail(platform::os_error_text(errno));
  return {};
}

bool is_file(const ZipEntry& entry) {
  return !entry.name.empty() && !is_separator(entry.name.back());
}

Result<void> extract(const ArchiveSource& bytes, const std::vector<ZipEntry>& entries,
                     const fs::path& root, Progress& progress, ProgressStep& step) {
  fs::path made;  // the last folder known to exist, to skip repeated checks
  Scratch scratch;
  for (const auto& entry : entries) {
    if (progress.cancelled()) return fail(cancelled_error);
    auto relative = resolve(entry);
    if (!relative) continue;
    fs::path path = root / *relative;
    if (is_separator(entry.name.back())) {
      if (auto done = folders::make_folders(path); !done) return done;
      continue;
    }
    fs::path parent = path.parent_path();
    if (parent != made) {
      if (auto done = folders::make_folders(parent); !done) return done;
      made = parent;
    }
    if (auto done = write_entry(bytes, entry, path, scratch); !done) return done;
    ++step.files_done;
    step.bytes_done += entry.size;
    progress.report(step);
  }
  return {};
}

ArchiveSource file_source(const platform::TempFile& file) {
  return {{}, file.size(), [&file](std::uint64_t offset, void* out, std::size_t length) {
            return file.read_at(offset, out, length);
          }};
}

Result<void> unpack(const ArchiveSource& bytes, const fs::path& target,
                    const folders::FillFolder& finish, Progress& progress) {
  // An archive that cannot be read fails before anything is staged.
  auto entries = read_directory(bytes);
  if (!entries) return fail(entries.error());
  ProgressStep step;
  step.phase = ProgressPhase::unpack;
  step.item = to_valid_utf8(platform::path_text(target.filename()));
  step.files_total = 0;
  step.bytes_total = 0;
  for (const auto& entry : *entries) {
    if (!is_file(entry)) continue;
    ++*step.files_total;
    *step.bytes_total += entry.size;
  }
  return folders::replace_folder(target, [&](const fs::path& folder) {
    auto extracted = extract(bytes, *entries, folder, progress, step);
    if (extracted && finish) extracted = finish(folder);
    // The last moment a stop leaves the target as it was.
    if (extracted && progress.cancelled()) extracted = fail(cancelled_error);
    return extracted;
  });
}

Result<std::map<std::string, ArchiveFile>> read_files(
    const ArchiveSource& bytes, const std::function<bool(std::string_view path)>& wanted,
    std::uint64_t max_size) {
  auto entries = read_directory(bytes);
  if (!entries) return fail(entries.error());
  std::map<std::string, const ZipEntry*> last;
  for (const auto& entry : *entries) {
    auto relative = resolve(entry);
    if (!relative || is_separator(entry.name.back())) continue;
    auto path = relative->generic_string();
    if (wanted(path)) last[path] = &entry;
  }
  std::map<std::string, ArchiveFile> files;
  Scratch scratch;
  for (const auto& [path, entry] : last) {
    if (entry->size > max_size) {
      files.emplace(path, fail(platform::os_error_text(EFBIG)));
      continue;
    }
    std::string content;
    auto read = read_entry(
        bytes, *entry,
        [&](const unsigned char* data, std::size_t size) {
          content.append(reinterpret_cast<const char*>(data), size);
          return Result<void>();
        },
        &scratch);
    files.emplace(path, read ? ArchiveFile(std::move(content)) : ArchiveFile(fail(read.error())));
  }
  return files;
}

}  // namespace

Result<void> unpack_archive(std::string_view bytes, const fs::path& target,
                            const folders::FillFolder& finish, Progress& progress) {
  return unpack(memory_source(bytes), target, finish, progress);
}

Result<void> unpack_archive(const platform::TempFile& archive, const fs::path& target,
                            const folders::FillFolder& finish, Progress& progress) {
  return unpack(file_source(archive), target, finish, progress);
}

Result<std::map<std::string, ArchiveFile>> read_archive_files(
    std::string_view bytes, const std::function<bool(std::string_view path)>& wanted,
    std::uint64_t max_size) {
  return read_files(memory_source(bytes), wanted, max_size);
}

Result<std::map<std::string, ArchiveFile>> read_archive_files(
    const platform::TempFile& archive, const std::function<bool(std::string_view path)>& wanted,
    std::uint64_t max_size) {
  return read_files(file_source(archive), wanted, max_size);
}

}  // namespace quindle::archive
