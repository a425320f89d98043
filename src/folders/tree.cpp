#include "folders/tree.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/side_by_side.h"
#include "common/utf8.h"
#include "folders/folder_jobs.h"
#include "platform/disk.h"
#include "platform/path_text.h"

namespace quindle::folders {
namespace fs = std::filesystem;

namespace {

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// The splitmix64 finaliser: spreads every input bit over the whole word.
std::uint64_t mix(std::uint64_t value) {
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// One entry's share of its folder's fingerprint (FNV-1a over the name, then its metadata and, for
// a folder, what lies below it).
std::uint64_t entry_print(std::string_view name, const platform::FileStatus* status,
                          std::uint64_t below) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : name) hash = (hash ^ byte) * 0x100000001b3ULL;
  if (!status) return mix(hash ^ 0x5a5a5a5a5a5a5a5aULL);  // present, but not datable
  hash = mix(hash ^ (status->directory ? 1u : status->regular ? 2u : 3u));
  hash = mix(hash ^ status->size);
  hash = mix(hash ^ static_cast<std::uint64_t>(status->mtime.seconds));
  hash = mix(hash ^ static_cast<std::uint64_t>(status->mtime.nanoseconds));
  return mix(hash ^ below);
}

// Directories reached again through a link give the answer of their first walk; one reached again
// while it is still being walked (a link back into its own tree) adds only its own time. The
// fingerprint of a folder covers what lies below it, relative to it, so a second way to the same
// folder gives the same share under its own name. Entries are summed so listing order is not
// part of the print; the fingerprint is only worked out when asked for.
struct Walk {
  bool fingerprint = false;
  std::set<Identity> walking;
  std::map<Identity, Result<TreeState>> walked;
  // Set when a link to a folder was met, for a walk that is only right without one.
  bool met_folder_link = false;
  // Cleared when the listing met anything but files and folders that could be dated.
  bool plain = true;
};

bool plain_entry(const platform::DatedEntry& entry) {
  return !entry.link && entry.status && entry.directory == entry.status->directory &&
         (entry.status->directory || entry.status->regular);
}

bool is_folder_link(const platform::DatedEntry& entry) {
  return !entry.directory && entry.status && entry.status->directory;
}

// Adds a folder's listed entries to its state, below(i) giving the state below the i-th entry
// when that is a folder.
template <class Below>
void add_entries(const std::vector<platform::DatedEntry>& entries, bool fingerprint,
                 TreeState& state, Below below) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (!entry.status) {
      if (fingerprint) sum += entry_print(entry.name, nullptr, 0);
      continue;
    }
    if (!entry.status->directory) {
      state.latest = std::max(state.latest, entry.status->mtime);
      if (fingerprint) sum += entry_print(entry.name, &*entry.status, 0);
      continue;
    }
    const Result<TreeState>& dated = below(i);
    if (dated && dated->latest > state.latest) state.latest = dated->latest;
    if (fingerprint)
      sum += dated ? entry_print(entry.name, &*entry.status, dated->fingerprint)
                   : entry_print(entry.name, nullptr, 0);
  }
  state.fingerprint = mix(sum ^ entries.size());
}

// With listed, the folder's entries are added to it as they are met, what lies below a folder
// in that entry's own listing.
Result<TreeState> date_tree(const fs::path& path, const platform::FileStatus& status, Walk& walk,
                            std::vector<ListedEntry>* listed = nullptr) {
  TreeState state{status.mtime, 0};
  if (!status.directory) return state;
  Identity identity{status.device, status.inode};
  if (auto found = walk.walked.find(identity); found != walk.walked.end()) {
    walk.plain = false;
    return found->second;
  }
  if (walk.walking.contains(identity)) {
    walk.plain = false;
    return state;
  }

  auto entries = platform::list_with_status(path);
  if (!entries) {
    walk.walked.emplace(identity, fail(entries.error()));
    return fail(entries.error());
  }
  if (listed) {
    listed->reserve(entries->size());
    for (const auto& entry : *entries) {
      if (!plain_entry(entry)) walk.plain = false;
      listed->push_back({entry.name, entry.status.value_or(platform::FileStatus{}), {}});
    }
  }
  walk.walking.insert(identity);
  Result<TreeState> dated;
  add_entries(*entries, walk.fingerprint, state, [&](std::size_t i) -> const Result<TreeState>& {
    const auto& entry = (*entries)[i];
    if (is_folder_link(entry)) walk.met_folder_link = true;
    dated = date_tree(path / platform::name_path(entry.name), *entry.status, walk,
                      listed ? &(*listed)[i].below : nullptr);
    return dated;
  });
  walk.walking.erase(identity);
  walk.walked.emplace(identity, state);
  return state;
}

// The root's own metadata, not its name, goes into the print, since the same tree may sit at
// another path.
TreeState with_root(TreeState state, const platform::FileStatus& root) {
  state.fingerprint = entry_print("", &root, state.fingerprint);
  return state;
}

Result<TreeState> walk_tree(const fs::path& path, bool fingerprint) {
  auto status = platform::file_status(path);
  if (!status) return fail(status.error());
  Walk walk{fingerprint, {}, {}};
  auto state = date_tree(path, *status, walk);
  if (!state || !fingerprint) return state;
  return with_root(*state, *status);
}

Result<ListedTree> list_tree(const fs::path& path) {
  auto status = platform::file_status(path);
  if (!status) return fail(status.error());
  Walk walk{true, {}, {}};
  ListedTree tree;
  auto state = date_tree(path, *status, walk, &tree.entries);
  if (!state) return fail(state.error());
  tree.state = with_root(*state, *status);
  tree.plain = walk.plain && status->directory;
  return tree;
}

// A listed folder's state as date_tree works it out, below_part (given) standing in for the walk
// of one folder below.
template <class BelowPart>
TreeState listed_state(const std::vector<ListedEntry>& entries, const platform::FileStatus& own,
                       BelowPart below_part) {
  TreeState state{own.mtime, 0};
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (!entry.status.directory) {
      state.latest = std::max(state.latest, entry.status.mtime);
      sum += entry_print(entry.name, &entry.status, 0);
      continue;
    }
    auto [status, below] = below_part(entry);
    if (below.latest > state.latest) state.latest = below.latest;
    sum += entry_print(entry.name, &status, below.fingerprint);
  }
  state.fingerprint = mix(sum ^ entries.size());
  return state;
}

TreeState listed_state(const std::vector<ListedEntry>& entries, const platform::FileStatus& own) {
  return listed_state(entries, own, [](const ListedEntry& entry) {
    return std::pair{entry.status, listed_state(entry.below, entry.status)};
  });
}

// The folder at path, listed as entries before, whose part (the components from next to end)
// has been replaced since.
Result<TreeState> state_along(const std::vector<ListedEntry>& entries, const fs::path& path,
                              fs::path::const_iterator next, fs::path::const_iterator end) {
  auto own = platform::file_status(path);
  if (!own) return fail(own.error());
  if (next == end) {
    Walk walk{true, {}, {}};
    return date_tree(path, *own, walk);
  }
  auto name = platform::path_text(*next);
  std::optional<Error> failed;
  auto state = listed_state(entries, *own, [&](const ListedEntry& entry) {
    if (entry.name != name) return std::pair{entry.status, listed_state(entry.below, entry.status)};
    auto inner = path / *next;
    auto below = state_along(entry.below, inner, std::next(next), end);
    auto status = platform::file_status(inner);
    if (!below || !status) {
      failed = !below ? below.error() : status.error();
      return std::pair{entry.status, TreeState{}};
    }
    return std::pair{*status, *below};
  });
  if (failed) return fail(*failed);
  return state;
}

// Whether a copy would leave the destination's file as it is, judged as the copy judges it.
bool same_file(const platform::FileStatus& source, const platform::FileStatus& destination) {
  return source.regular && destination.regular && source.size == destination.size &&
         source.mtime == destination.mtime && source.mode == destination.mode;
}

// Where the differences below one folder (at, relative to the roots) lie: nowhere, in one folder
// below it, or in the folder itself.
struct Differences {
  bool any = false;
  fs::path place;
};

const ListedEntry* listed_named(const std::vector<const ListedEntry*>& sorted,
                                const std::string& name) {
  auto found = std::ranges::lower_bound(sorted, name, {}, &ListedEntry::name);
  return found != sorted.end() && (*found)->name == name ? *found : nullptr;
}

Differences differences_below(const std::vector<ListedEntry>& source,
                              const std::vector<ListedEntry>& destination, const fs::path& at) {
  Differences here{true, at};
  if (source.size() != destination.size()) return here;
  std::vector<const ListedEntry*> sorted;
  sorted.reserve(destination.size());
  for (const auto& entry : destination) sorted.push_back(&entry);
  std::ranges::sort(sorted, {}, &ListedEntry::name);
  // Each source entry found once among as many destination entries: the names are the same.
  std::vector<std::pair<const ListedEntry*, const ListedEntry*>> folders;
  for (const auto& entry : source) {
    const auto* other = listed_named(sorted, entry.name);
    if (!other || other->status.directory != entry.status.directory) return here;
    if (entry.status.directory)
      folders.emplace_back(&entry, other);
    else if (!same_file(entry.status, other->status))
      return here;
  }
  Differences found;
  for (const auto& [from, to] : folders) {
    auto below = differences_below(from->below, to->below, at / platform::name_path(from->name));
    if (!below.any) continue;
    if (found.any) return here;
    found = std::move(below);
  }
  return found;
}

// The walk of one tree on two threads, each taking the root's folders in turn. Right only where
// every folder is reached once, whichever walk reaches it: so a tree with a link to a folder is
// walked again the one way.
Result<TreeState> walk_side_by_side(const fs::path& path) {
  auto status = platform::file_status(path);
  if (!status) return fail(status.error());
  if (!status->directory) return walk_tree(path, true);
  auto entries = platform::list_with_status(path);
  if (!entries || std::ranges::any_of(*entries, is_folder_link)) return walk_tree(path, true);
  std::vector<Result<TreeState>> below(entries->size());
  std::atomic<std::size_t> next = 0;
  Identity root{status->device, status->inode};
  Walk walks[2] = {{true, {root}, {}}, {true, {root}, {}}};
  auto walk_some = [&](Walk& walk) {
    for (auto i = next++; i < entries->size(); i = next++) {
      const auto& entry = (*entries)[i];
      if (entry.status && entry.status->directory)
        below[i] = date_tree(path / platform::name_path(entry.name), *entry.status, walk);
    }
  };
  if (auto ran = run_side_by_side(2, [&](std::size_t share) { walk_some(walks[share]); }); !ran)
    return fail(ran.error());
  if (walks[0].met_folder_link || walks[1].met_folder_link) return walk_tree(path, true);
  TreeState state{status->mtime, 0};
  add_entries(*entries, true, state,
              [&](std::size_t i) -> const Result<TreeState>& { return below[i]; });
  return with_root(state, *status);
}

// Only files and folders are copied: opening anything else could wait for ever (a pipe) or act
// on a device. The status is the source's, when it could be read.
Result<void> copy_one_file(const fs::path& source, const Result<platform::FileStatus>& status,
                           const fs::path& destination) {
  if (status && !status->regular && !status->directory)
    return fail(platform::path_text(source) + " is not a regular file");
  return platform::copy_file(source, destination);
}

// A copy's count of files, told to the caller's progress after each one, and what it wrote,
// from either thread.
struct CopyCount {
  Progress& progress;
  ProgressStep step;
  std::mutex mutex;
  Written written;
  // With folder times kept, each folder made and the time it is to get once it is filled.
  std::optional<std::vector<std::pair<fs::path, FileTime>>> folder_times;
  // Whether old files are carried over only where the previous point holds them too.
  bool old_tree_kept = false;
};

// One folder of the old tree: where it is and what it holds.
struct OldFolder {
  fs::path path;
  EntriesByName entries;
};

std::optional<OldFolder> old_folder(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return OldFolder{*path, entries_by_name(*path)};
}

const platform::FileStatus* old_entry(const std::optional<OldFolder>& old,
                                      const std::string& name) {
  return old ? entry_named(old->entries, name) : nullptr;
}

// Whether a file holds what the source holds, judged by size, time and permissions as rsync
// judges it.
bool same_as_source(const Result<platform::FileStatus>& source, const platform::FileStatus* file) {
  return source && file && same_file(*source, *file);
}

// A file of the old tree may stand in for the source's when it is the same and has no other name:
// a second name may be a restore point's, which must not change when the game later writes into
// the file.
bool takes_old(const Result<platform::FileStatus>& source, const platform::FileStatus* was) {
  return same_as_source(source, was) && was->links == 1;
}

Result<void> copy_counted(const fs::path& source, const Result<platform::FileStatus>& status,
                          const fs::path& destination, const std::optional<fs::path>& old,
                          CopyCount& count) {
  if (count.progress.cancelled()) return fail_cancelled();
  // Where the link cannot be made (another file system below the old tree) the file is copied.
  bool linked = old && platform::hard_link(*old, destination);
  if (!linked) {
    if (auto copied = copy_one_file(source, status, destination); !copied) return copied;
  }
  // Asked again where reports take turns, so that no file is told after the one that asked for
  // the stop.
  std::lock_guard lock(count.mutex);
  if (!linked) count.written.files.push_back(destination);
  if (count.progress.cancelled()) return fail_cancelled();
  ++count.step.files_done;
  count.progress.report(count.step);
  return {};
}

// Whether a link to a folder is copied as a folder: only directly inside the folder copied.
enum class FolderLinks { followed, refused };

// One folder to copy into an existing folder, with the old tree's folder at the same place. Only
// a real folder of the old tree is looked into: behind a link lie someone else's files, which must
// never gain a name in the copy.
struct CopyJob {
  fs::path source;
  fs::path destination;
  std::optional<fs::path> old;
  FolderLinks links = FolderLinks::refused;
  // The previous restore point's folder at the same place, where the old tree becomes a point.
  std::optional<fs::path> previous;
};

bool copied_as_folder(const platform::DatedEntry& entry, FolderLinks links) {
  return entry.directory ||
         (links == FolderLinks::followed && entry.status && entry.status->directory);
}

// Copies each entry of one folder. The folders below are left in below as jobs of their own or,
// without below, copied here in turn.
Result<void> copy_folder(const CopyJob& job, CopyCount& count, std::vector<CopyJob>* below) {
  auto entries = platform::list_with_status(job.source);
  if (!entries) return fail(entries.error());
  auto old = old_folder(job.old);
  // The previous point is only looked at for a file the old tree could lend.
  std::optional<EntriesByName> kept;
  auto in_previous = [&](const std::string& name) -> const platform::FileStatus* {
    if (!job.previous) return nullptr;
    if (!kept) kept = entries_by_name(*job.previous);
    return entry_named(*kept, name);
  };
  if (below && !names_are_separate(*entries)) below = nullptr;
  for (const auto& entry : *entries) {
    auto name = platform::name_path(entry.name);
    auto from = job.source / name;
    auto to = job.destination / name;
    const auto* was = old_entry(old, entry.name);
    Result<void> copied;
    if (copied_as_folder(entry, job.links)) {
      CopyJob inner{from, to, std::nullopt, FolderLinks::refused, std::nullopt};
      if (was && was->directory) inner.old = old->path / name;
      if (const auto* before = in_previous(entry.name); before && before->directory)
        inner.previous = *job.previous / name;
      copied = platform::make_folders(to);
      if (copied) {
        std::lock_guard lock(count.mutex);
        count.written.folders.push_back(to);
        if (count.folder_times && entry.status)
          count.folder_times->emplace_back(to, entry.status->mtime);
      }
      if (copied && below) below->push_back(std::move(inner));
      if (copied && !below) copied = copy_folder(inner, count, nullptr);
    } else {
      std::optional<fs::path> old_file;
      // The previous point's file may have other names, those of older points: the new point
      // links it too, and none of them is the live folder's.
      if (takes_old(entry.status, was) &&
          (!count.old_tree_kept || same_as_source(entry.status, in_previous(entry.name))))
        old_file = old->path / name;
      copied = copy_counted(from, entry.status, to, old_file, count);
    }
    if (!copied) return copied;
  }
  return {};
}

Result<void> copy_tree(CopyJob first, CopyCount& count) {
  return run_folder_jobs(std::move(first), [&](CopyJob job, std::vector<CopyJob>& below) {
    return copy_folder(job, count, &below);
  });
}

ProgressStep copy_step(const fs::path& source) {
  ProgressStep step;
  step.phase = ProgressPhase::copy;
  step.item = to_valid_utf8(platform::path_text(source.filename()));
  return step;
}

// A walk waits on the file system far more than it computes, so two at once take little more
// than one.
template <class Walked>
std::pair<Result<Walked>, Result<Walked>> walked_side_by_side(
    const fs::path& first, const fs::path& second, Result<Walked> (*walk)(const fs::path&)) {
  Result<Walked> walked[2] = {fail("not walked"), fail("not walked")};
  auto ran = run_side_by_side(
      2, [&](std::size_t share) { walked[share] = walk(share == 0 ? first : second); });
  if (!ran) return {fail(ran.error()), fail(ran.error())};
  return {std::move(walked[0]), std::move(walked[1])};
}

}  // namespace

Result<FileTime> latest_mtime(const fs::path& path) {
  auto state = walk_tree(path, false);
  if (!state) return fail(state.error());
  return state->latest;
}

std::optional<std::int64_t> folder_time(const fs::path& folder) {
  auto latest = latest_mtime(folder);
  // Nanoseconds are never negative, so the seconds are already the floor.
  if (!latest || latest->seconds < 0) return std::nullopt;
  return latest->seconds;
}

Result<TreeState> tree_state(const fs::path& path) { return walk_tree(path, true); }

Result<TreeState> tree_state_side_by_side(const fs::path& path) { return walk_side_by_side(path); }

Result<ListedTree> listed_tree(const fs::path& path) { return list_tree(path); }

std::pair<Result<ListedTree>, Result<ListedTree>> listed_trees(const fs::path& first,
                                                               const fs::path& second) {
  return walked_side_by_side(first, second, &list_tree);
}

std::optional<fs::path> part_holding_changes(const ListedTree& source,
                                             const ListedTree& destination) {
  if (!source.plain || !destination.plain) return std::nullopt;
  auto differences = differences_below(source.entries, destination.entries, {});
  if (!differences.any || differences.place.empty()) return std::nullopt;
  return differences.place;
}

Result<TreeState> state_with_part(const ListedTree& before, const fs::path& root,
                                  const fs::path& part) {
  auto status = platform::file_status(root);
  if (!status) return fail(status.error());
  auto state = state_along(before.entries, root, part.begin(), part.end());
  if (!state) return fail(state.error());
  return with_root(*state, *status);
}

std::pair<Result<TreeState>, Result<TreeState>> tree_states(const fs::path& first,
                                                            const fs::path& second) {
  return walked_side_by_side(first, second, &tree_state);
}

Result<void> replace_with_copy(const fs::path& source, const fs::path& destination,
                               const Finish& finish, Progress& progress,
                               const CopyOptions& options) {
  auto status = platform::file_status(source);
  if (!status) return {};
  if (!status->directory) return fail(platform::path_text(source) + " is not a folder");
  // A fill writes into the whole new tree, which a copy of one part does not build.
  if (finish.fill && !options.part.empty())
    return fail(ErrorKind::invalid, "cannot replace only " + platform::path_text(options.part) +
                                        " of " + platform::path_text(destination) +
                                        " when the whole tree is to be filled in");
  CopyCount count{progress, copy_step(source), {}, {}, {}, options.old_tree_kept};
  const auto& part = options.part;
  // Appending an empty part would add a separator, which makes a link at the end be followed.
  auto at_part = [&](const fs::path& root) { return part.empty() ? root : root / part; };
  auto from = at_part(source);
  if (!part.empty()) {
    status = platform::link_status(from);
    if (!status || !status->directory) return fail(platform::path_text(from) + " is not a folder");
  }
  // The tree being replaced, whose unchanged files the copy may take instead of copying them.
  std::optional<fs::path> old = at_part(replaced_folder(destination));
  if (auto was = platform::link_status(*old); !was || !was->directory) old.reset();
  auto previous = options.previous_point;
  if (previous) previous = at_part(*previous);
  auto copy_into = [&](const fs::path& copy) {
    if (options.folder_times) count.folder_times.emplace(1, std::pair{copy, status->mtime});
    auto copied = copy_tree(
        {from, copy, old, part.empty() ? FolderLinks::followed : FolderLinks::refused, previous},
        count);
    if (copied && finish.fill) copied = finish.fill(copy);
    // A folder's time moves with every entry made in it, so the times go on last.
    if (copied && count.folder_times)
      for (const auto& [folder, time] : *count.folder_times)
        if (copied = platform::set_mtime(folder, time); !copied) break;
    if (copied && finish.check) copied = finish.check();
    // The last moment a stop leaves destination as it was.
    if (copied && progress.cancelled()) copied = fail_cancelled();
    return copied;
  };
  // What the finishing step writes only a listing of the copy finds.
  if (finish.fill) return replace_folder(destination, FillFolder(copy_into), finish.after_swap);
  AfterSwap after_swap = finish.after_swap;
  if (after_swap && !part.empty() && options.listed_destination)
    after_swap = [&](const ReplacedTree& old) {
      auto listed = old;
      listed.listed = options.listed_destination;
      return finish.after_swap(listed);
    };
  return replace_folder(destination, TellingFill([&](const fs::path& copy) -> Result<Written> {
                          if (auto copied = copy_into(copy); !copied) return fail(copied.error());
                          count.written.folders.push_back(copy);
                          return std::move(count.written);
                        }),
                        after_swap, part);
}

EntriesByName entries_by_name(const fs::path& folder) {
  EntriesByName found;
  if (auto listed = platform::list_with_link_status(folder))
    for (auto& entry : *listed)
      if (entry.status) found.emplace(std::move(entry.name), *entry.status);
  return found;
}

const platform::FileStatus* entry_named(const EntriesByName& entries, const std::string& name) {
  auto found = entries.find(name);
  return found == entries.end() ? nullptr : &found->second;
}

}  // namespace quindle::folders
