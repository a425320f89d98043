#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/zip_reader.h"
#include "common/name_key.h"
#include "common/side_by_side.h"
#include "common/utf8.h"
#include "folders/name_rules.h"
#include "folders/tree.h"
#include "platform/disk.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace quindle::archive {
namespace fs = std::filesystem;
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The names of the entry's place below the extraction folder, or nothing when its name would
// leave it.
std::optional<std::vector<std::string_view>> resolved_names(const ZipEntry& entry) {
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
  return parts;
}

// The entry's place below the extraction folder, or nothing when its name would leave it.
std::optional<fs::path> resolve(const ZipEntry& entry) {
  auto names = resolved_names(entry);
  if (!names) return std::nullopt;
  fs::path path;
  // Entry names are UTF-8 whatever the OS spells paths in.
  for (auto name : *names) path /= platform::path_from_utf8(name);
  return path;
}

// The same as text, its names joined with "/".
std::optional<std::string> resolved_text(const ZipEntry& entry) {
  auto names = resolved_names(entry);
  if (!names) return std::nullopt;
  std::string text;
  for (auto name : *names) {
    if (!text.empty()) text += '/';
    text += name;
  }
  return text;
}

Result<void> write_entry(const ArchiveSource& bytes, const ZipEntry& entry, const fs::path& file,
                         Scratch& scratch) {
  auto out = platform::create_for_writing(file);
  if (!out) return fail(out.error());
  auto written = read_entry(
      bytes, entry,
      [&](const unsigned char* data, std::size_t size) { return out->write(data, size); },
      &scratch);
  if (!written) return written;
  // The tree is flushed before it takes the folder's place; starting each file's writing now lets
  // the disk work while the next ones are unpacked.
  if (auto started = out->start_writing_out(entry.size); !started) return started;
  return out->close();
}

bool is_file(const ZipEntry& entry) {
  return !entry.name.empty() && !is_separator(entry.name.back());
}

// An entry to unpack, in archive order.
struct Planned {
  const ZipEntry* entry;
  fs::path relative;  // below the extraction folder
};

// name_key over each part of a relative path: two paths with one key may be one file.
std::optional<std::string> file_key(const fs::path& relative) {
  std::string key;
  for (const auto& part : relative) {
    auto text = part.generic_u8string();
    auto part_key = name_key({reinterpret_cast<const char*>(text.data()), text.size()});
    if (!part_key) return std::nullopt;
    if (!key.empty()) key += '/';
    key += *part_key;
  }
  return key;
}

// Entries may be written side by side only when none can meet another on disk: no two files that
// may be one, and no file where another entry needs a folder. Then each file's bytes, and every
// failure, are what one thread going through them in archive order would give.
bool entries_are_independent(const std::vector<Planned>& planned) {
  std::set<std::string> files, folders;
  for (const auto& one : planned) {
    auto key = file_key(one.relative);
    if (!key) return false;
    for (auto cut = key->find('/'); cut != std::string::npos; cut = key->find('/', cut + 1)) {
      folders.insert(key->substr(0, cut));
    }
    if (!is_file(*one.entry)) {
      folders.insert(std::move(*key));
    } else if (!files.insert(std::move(*key)).second) {
      return false;
    }
  }
  return std::ranges::none_of(files, [&](const auto& file) { return folders.contains(file); });
}

// Writes the planned entries, claimed in archive order by one or two threads. The failure
// reported is the first in archive order, as if one thread had gone through them: a thread stops
// at its first failure, and once a failure is known no entry past it is started.
class Extractor {
 public:
  Extractor(const ArchiveSource& bytes, const std::vector<Planned>& planned, fs::path root,
            Progress& progress, ProgressStep& step)
      : bytes_(bytes),
        planned_(planned),
        root_(std::move(root)),
        progress_(progress),
        step_(step) {}

  Result<void> run() {
    // A second writer puts a second core to work; each writer decodes with its own buffers, so
    // more would multiply the memory an unpack takes.
    unsigned threads = entries_are_independent(planned_) &&
                               std::thread::hardware_concurrency() > 1 && planned_.size() > 1
                           ? 2
                           : 1;
    // Entries are claimed one by one, so whichever threads run write them all.
    auto ran = run_side_by_side(
        threads, [this, threads](std::size_t) { work(threads); },
        [this] {
          std::lock_guard lock(mutex_);
          failed_at_ = 0;
        });
    if (!ran) return ran;
    if (failed_at_ != no_failure) return fail(error_);
    return {};
  }

 private:
  static constexpr std::size_t no_failure = SIZE_MAX;

  void work(unsigned threads) {
    Scratch scratch;
    scratch.whole_limit /= threads;
    fs::path made;  // the last folder known to exist, to skip repeated checks
    for (;;) {
      std::size_t at = next_.fetch_add(1);
      if (at >= planned_.size() || at > failed_at_) return;
      if (progress_.cancelled()) return failed(at, Error{ErrorKind::cancelled, cancelled_error});
      const auto& [entry, relative] = planned_[at];
      if (auto done = write_planned(*entry, root_ / relative, made, scratch); !done) {
        return failed(at, done.error());
      }
      if (!is_file(*entry)) continue;
      std::lock_guard lock(mutex_);
      ++step_.files_done;
      step_.bytes_done += entry->size;
      progress_.report(step_);
    }
  }

  Result<void> write_planned(const ZipEntry& entry, const fs::path& path, fs::path& made,
                             Scratch& scratch) {
    if (!is_file(entry)) return platform::make_folders(path);
    fs::path parent = path.parent_path();
    if (parent != made) {
      if (auto done = platform::make_folders(parent); !done) return done;
      made = parent;
    }
    return write_entry(bytes_, entry, path, scratch);
  }

  void failed(std::size_t at, Error error) {
    std::lock_guard lock(mutex_);
    if (at >= failed_at_) return;
    failed_at_ = at;
    error_ = std::move(error);
  }

  const ArchiveSource& bytes_;
  const std::vector<Planned>& planned_;
  const fs::path root_;
  Progress& progress_;
  ProgressStep& step_;  // guarded by mutex_, as is every report
  std::atomic<std::size_t> next_ = 0;
  std::mutex mutex_;
  std::atomic<std::size_t> failed_at_ = no_failure;  // written under mutex_
  Error error_;                                      // guarded by mutex_
};

Result<void> extract(const ArchiveSource& bytes, const std::vector<ZipEntry>& entries,
                     const fs::path& root, Progress& progress, ProgressStep& step) {
  std::vector<Planned> planned;
  for (const auto& entry : entries) {
    if (auto relative = resolve(entry)) planned.push_back({&entry, std::move(*relative)});
  }
  return Extractor(bytes, planned, root, progress, step).run();
}

ArchiveSource file_source(const platform::TempFile& file) {
  return {{}, file.size(), [&file](std::uint64_t offset, void* out, std::size_t length) {
            return file.read_at(offset, out, length);
          }};
}

// The source stays with the writer: a file's source refers to the file, which outlives it.
Result<FolderWriter> writer_of(ArchiveSource bytes, const fs::path& shown_as, Progress& progress) {
  auto entries = read_directory(bytes);
  if (!entries) return fail(entries.error());
  ProgressStep step;
  step.phase = ProgressPhase::unpack;
  step.item = to_valid_utf8(platform::path_text(shown_as.filename()));
  step.files_total = 0;
  step.bytes_total = 0;
  for (const auto& entry : *entries) {
    if (!is_file(entry)) continue;
    ++*step.files_total;
    *step.bytes_total += entry.size;
  }
  auto read = std::make_shared<std::pair<ArchiveSource, std::vector<ZipEntry>>>(
      std::move(bytes), std::move(*entries));
  return FolderWriter([read, step, &progress](const fs::path& folder) mutable {
    return extract(read->first, read->second, folder, progress, step);
  });
}

Result<void> unpack(ArchiveSource bytes, const fs::path& folder, Progress& progress) {
  auto writer = writer_of(std::move(bytes), folder, progress);
  if (!writer) return fail(writer.error());
  if (auto made = platform::make_folders(folder); !made) return made;
  return (*writer)(folder);
}

Result<std::map<std::string, ArchiveFile>> read_files(
    const ArchiveSource& bytes, const std::function<bool(std::string_view path)>& wanted,
    std::uint64_t max_size) {
  auto entries = read_directory(bytes);
  if (!entries) return fail(entries.error());
  std::map<std::string, const ZipEntry*> last;
  for (const auto& entry : *entries) {
    auto path = resolved_text(entry);
    if (!path || is_separator(entry.name.back())) continue;
    if (wanted(*path)) last[*path] = &entry;
  }
  std::map<std::string, ArchiveFile> files;
  Scratch scratch;
  for (const auto& [path, entry] : last) {
    if (entry->size > max_size) {
      files.emplace(path, fail(platform::os_error(EFBIG)));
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

Result<ArchiveSize> size_of(const ArchiveSource& bytes) {
  auto entries = read_directory(bytes);
  if (!entries) return fail(entries.error());
  ArchiveSize size;
  for (const auto& entry : *entries) {
    if (!is_file(entry)) continue;
    ++size.files;
    size.bytes += entry.size;
  }
  return size;
}

Result<void> check_entries_storable(const ArchiveSource& bytes) {
  auto entries = read_directory(bytes);
  // An archive that cannot be read fails where it is unpacked.
  if (!entries) return {};
  std::vector<std::string> paths;
  for (const auto& entry : *entries)
    if (auto path = resolved_text(entry)) paths.push_back(std::move(*path));
  return folders::check_names_storable(paths);
}

}  // namespace

Result<ArchiveSize> archive_size(std::string_view bytes) { return size_of(memory_source(bytes)); }

Result<ArchiveSize> archive_size(const platform::TempFile& archive) {
  return size_of(file_source(archive));
}

Result<void> check_storable(std::string_view bytes) {
  return check_entries_storable(memory_source(bytes));
}

Result<void> check_storable(const platform::TempFile& archive) {
  return check_entries_storable(file_source(archive));
}

Result<FolderWriter> unpacker(std::string_view bytes, const fs::path& shown_as,
                              Progress& progress) {
  return writer_of(memory_source(bytes), shown_as, progress);
}

Result<FolderWriter> unpacker(const platform::TempFile& archive, const fs::path& shown_as,
                              Progress& progress) {
  return writer_of(file_source(archive), shown_as, progress);
}

Result<void> unpack_archive(std::string_view bytes, const fs::path& folder, Progress& progress) {
  return unpack(memory_source(bytes), folder, progress);
}

Result<void> unpack_archive(const platform::TempFile& archive, const fs::path& folder,
                            Progress& progress) {
  return unpack(file_source(archive), folder, progress);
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
