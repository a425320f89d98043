#include "folders/swap.h"

#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "folders/folder_jobs.h"
#include "folders/tree.h"
#include "platform/disk.h"
#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/places.h"

namespace quindle::folders {
namespace fs = std::filesystem;

namespace {

constexpr auto marker_name = "target";
// Beside the marker, for a replacement of one folder of the target: that folder's relative path.
constexpr auto part_name = "part";
constexpr auto owner_name = "owner";
constexpr auto tree_name = "tree";
constexpr auto old_name = "old";
constexpr auto trashed_name = "staging";
// More links in a row than this are taken for a loop; the path reached so far is used.
constexpr int link_hops = 40;

fs::path absolute_normal(const fs::path& path) {
  auto normal = platform::absolute_path(path).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
    normal = normal.parent_path();
  return normal;
}

// One spelling per folder, so the marker written by one command matches the target named by the
// next even when the setting was given with "..", "." or a trailing separator. A link is followed
// to the folder it names, existing or not: that folder is the one replaced, so that a user who
// keeps the save elsewhere and links to it keeps both the link and the place it leads to.
fs::path normal_target(const fs::path& target) {
  auto path = absolute_normal(target);
  for (int hop = 0; hop < link_hops; ++hop) {
    auto next = platform::link_target(path);
    if (!next) break;
    path = absolute_normal(next->is_absolute() ? *next : path.parent_path() / *next);
  }
  return path;
}

// Whether anything is at the path itself, a link that leads nowhere included: a staging folder's
// entries are the program's own, and a link among them is no folder to walk into.
bool entry_exists(const fs::path& path) { return platform::link_status(path).has_value(); }

bool is_real_directory(const fs::path& path) {
  auto status = platform::link_status(path);
  return status && status->directory;
}

// A marker holds one path; anything else there (a folder, a FIFO, a huge file) names no target.
std::string read_marker(const fs::path& wrapper) {
  return platform::read_file(wrapper / marker_name, 1 << 16).value_or(std::string());
}

// A part names a folder inside the target: a relative path that never climbs out of it.
bool stays_inside(const fs::path& part) {
  auto normal = part.lexically_normal();
  return !normal.has_root_name() && !normal.has_root_directory() &&
         (normal.empty() || *normal.begin() != "..");
}

// The folder of the target a staging folder replaces, when it replaces only one: empty for the
// whole target, and for a part that is no plain relative path.
fs::path read_part(const fs::path& wrapper) {
  auto text = platform::read_file(wrapper / part_name, 1 << 16);
  if (!text) return {};
  auto part = platform::path_from_utf8(*text).lexically_normal();
  if (!stays_inside(part)) return {};
  return part;
}

// Where a staging folder's tree goes: the target, or the part of it the tree replaces.
fs::path place_of(const fs::path& target, const fs::path& part) {
  return part.empty() ? target : target / part;
}

// A kill while the staging folder was being set up leaves at most the owner file, the part file
// and their temporary files; nothing was staged in it yet, so it is safe to drop whatever its
// target was.
bool holds_only_setup(const fs::path& wrapper) {
  auto entries = platform::list_folder(wrapper);
  if (!entries) return false;
  for (const auto& entry : *entries)
    if (entry.name != owner_name && entry.name != part_name &&
        !entry.name.starts_with(std::string(".") + marker_name + ".") &&
        !entry.name.starts_with(std::string(".") + part_name + "."))
      return false;
  return true;
}

// Swapping a part in and back again leaves the folder that holds it with a new time; taking a
// replacement back gives it the time it had, so the target is again exactly as it was.
struct HolderTime {
  fs::path holder;
  std::optional<platform::FileTime> time;
};

HolderTime holder_time(const fs::path& place, const fs::path& part) {
  if (part.empty()) return {};
  auto status = platform::link_status(place.parent_path());
  if (!status) return {};
  return {place.parent_path(), status->mtime};
}

void put_back(const HolderTime& held) {
  if (held.time) ignore_failure(platform::set_mtime(held.holder, *held.time));
}

ReplacedTree replaced_tree(const fs::path& old_tree, const fs::path& target, const fs::path& part) {
  if (part.empty()) return ReplacedTree(old_tree);
  return ReplacedTree(old_tree, target, part);
}

// The tree is the program's own, so a folder in it that the user may not write to (kept so in
// the old tree) is opened up rather than left behind.
bool remove_tree(const fs::path& path) { return platform::remove_tree(path); }

// Every file written into a staged tree, told apart from those linked by having only one name,
// and its folders.
Result<Written> list_staged(const fs::path& tree) {
  std::mutex mutex;
  Written staged;
  auto listed = run_folder_jobs(
      tree, [&](const fs::path& folder, std::vector<fs::path>& below) -> Result<void> {
        auto entries = platform::list_with_link_status(folder);
        if (!entries) return fail(entries.error());
        std::vector<fs::path> files;
        for (const auto& entry : *entries) {
          auto path = folder / platform::name_path(entry.name);
          if (entry.directory) {
            below.push_back(std::move(path));
            continue;
          }
          // A file with a second name was linked from the old tree, whose files are on the disk.
          if (!entry.status) return fail(entry.status.error());
          if (entry.status->regular && entry.status->links == 1) files.push_back(std::move(path));
        }
        std::lock_guard lock(mutex);
        staged.files.insert(staged.files.end(), std::make_move_iterator(files.begin()),
                            std::make_move_iterator(files.end()));
        staged.folders.push_back(folder);
        return {};
      });
  if (!listed) return fail(listed.error());
  return staged;
}

// Only what was written is flushed, so a fetch neither waits for other programs' writing nor for
// files it did not touch.
Result<void> flush_staged(const Staging& staging, const fs::path& place,
                          std::optional<Written> told) {
  auto written = told ? Result<Written>(std::move(*told)) : list_staged(staging.tree);
  if (!written) return fail(written.error());
  if (auto flushed = platform::flush_files(written->files); !flushed) return flushed;
  written->folders.push_back(staging.wrapper);
  written->folders.push_back(place.parent_path());
  return platform::flush_folders(written->folders);
}

// A replacement whose old tree waits in the trash, its staging folder still owned.
struct Trashed {
  fs::path folder;
  Staging staging;
};

void remove_trashed(Trashed trashed) {
  abandon_staging(std::move(trashed.staging));
  ignore_failure(platform::remove_entry(trashed.folder));
}

}  // namespace

struct Trash::Held {
  std::mutex mutex;
  std::vector<Trashed> trashed;   // guarded by mutex
  std::vector<fs::path> folders;  // guarded by mutex

  void add(Trashed trashed_tree) {
    std::lock_guard lock(mutex);
    trashed.push_back(std::move(trashed_tree));
  }
  void add(fs::path folder) {
    std::lock_guard lock(mutex);
    folders.push_back(std::move(folder));
  }
  void empty() {
    std::vector<Trashed> trees;
    std::vector<fs::path> set_aside;
    {
      std::lock_guard lock(mutex);
      trees.swap(trashed);
      set_aside.swap(folders);
    }
    for (auto& tree : trees) remove_trashed(std::move(tree));
    for (const auto& folder : set_aside) remove_tree(folder);
  }
};

namespace {

// What the Trash in use holds; null while no front end keeps one. Replacements run on helper
// threads too.
std::atomic<Trash::Held*> trash_in_use = nullptr;

}  // namespace

Trash::Trash()
    : held_(std::make_unique<Held>()),
      replaced_(trash_in_use.exchange(held_.get(), std::memory_order_acq_rel)) {}

Trash::~Trash() {
  trash_in_use.store(replaced_, std::memory_order_release);
  empty();
}

void Trash::empty() { held_->empty(); }

namespace {

// After a swap the staging folder holds the old tree; its removal waits for the Trash in use, if
// any. The trash goes beside the target, never inside it.
void to_trash(Staging staging, const fs::path& path) {
  // The swap itself, in the folder that holds the swapped tree and in the staging folder, is made
  // lasting before the old tree can go.
  ignore_failure(platform::flush_folder(place_of(path, staging.part).parent_path()));
  if (!staging.part.empty()) ignore_failure(platform::flush_folder(path.parent_path()));
  ignore_failure(platform::flush_folder(staging.wrapper));
  auto* held = trash_in_use.load(std::memory_order_acquire);
  if (!held) {
    abandon_staging(std::move(staging));
    return;
  }
  auto trash = platform::make_private_dir(path.parent_path(), trash_prefix);
  if (!trash) {
    abandon_staging(std::move(staging));
    return;
  }
  auto moved = *trash / trashed_name;
  if (!platform::rename_path(staging.wrapper, moved)) {
    ignore_failure(platform::remove_entry(*trash));
    abandon_staging(std::move(staging));
    return;
  }
  staging.wrapper = moved;
  staging.tree = moved / tree_name;
  staging.part.clear();
  held->add(Trashed{*trash, std::move(staging)});
}

}  // namespace

fs::path replaced_folder(const fs::path& target) { return normal_target(target); }

namespace {

template <class Fill>
Result<void> replace_with_fill(const fs::path& target, const Fill& fill,
                               const AfterSwap& after_swap, const fs::path& part = {}) {
  if (auto status = platform::file_status(normal_target(target)); status && !status->directory)
    return fail(platform::os_error(ENOTDIR));
  auto staging = begin_staging(target, part);
  if (!staging) return fail(staging.error());
  auto filled = fill(staging->tree);
  if (!filled) {
    abandon_staging(std::move(*staging));
    return fail(filled.error());
  }
  if constexpr (std::is_same_v<decltype(filled), Result<void>>) {
    return commit_staging(std::move(*staging), target, std::nullopt, after_swap);
  } else {
    return commit_staging(std::move(*staging), target, std::move(*filled), after_swap);
  }
}

}  // namespace

Result<void> replace_folder(const fs::path& target, const FillFolder& fill,
                            const AfterSwap& after_swap) {
  return replace_with_fill(target, fill, after_swap);
}

Result<void> replace_folder(const fs::path& target, const FillFolder& fill, const Finish& finish,
                            Progress& progress) {
  return replace_with_fill(
      target,
      [&](const fs::path& folder) {
        auto filled = fill(folder);
        if (filled && finish.fill) filled = finish.fill(folder);
        if (filled && finish.check) filled = finish.check();
        // The last moment a stop leaves the target as it was.
        if (filled && progress.cancelled()) filled = fail_cancelled();
        return filled;
      },
      finish.after_swap);
}

Result<void> replace_folder(const fs::path& target, const TellingFill& fill,
                            const AfterSwap& after_swap, const fs::path& part) {
  return replace_with_fill(target, fill, after_swap, part);
}

Result<Staging> begin_staging(const fs::path& target, const fs::path& part) {
  auto path = normal_target(target);
  // An empty path names no folder, as the OS would answer for it.
  if (target.empty()) return fail(platform::os_error(ENOENT));
  if (!path.has_filename() || !path.has_parent_path())
    return fail("cannot replace the folder " + platform::path_text(target));
  if (!stays_inside(part))
    return fail("cannot replace " + platform::path_text(part) + " outside " +
                platform::path_text(target));
  if (auto made = platform::make_folders(path.parent_path()); !made) return fail(made.error());
  auto wrapper = platform::make_private_dir(path.parent_path(), staging_prefix);
  if (!wrapper) return fail(wrapper.error());
  // The owner file is locked before the marker exists, so a staging folder that names a target is
  // never without a live lock while its maker runs.
  auto owner = platform::try_lock_file(*wrapper / owner_name);
  if (!owner || !*owner) {
    // Someone else's recovery took the folder for a dead run's and is removing it.
    if (!owner) remove_tree(*wrapper);
    return owner ? fail(platform::os_error(EWOULDBLOCK)) : fail(owner.error());
  }
  Staging staging{*wrapper, *wrapper / tree_name, std::move(**owner), part.lexically_normal()};
  // The part is named before the marker, so a marked staging folder always tells where its
  // set-aside tree belongs.
  if (!staging.part.empty()) {
    if (auto named = platform::write_file_atomically(staging.wrapper / part_name,
                                                     platform::path_text(staging.part));
        !named) {
      abandon_staging(std::move(staging));
      return fail(named.error());
    }
  }
  if (auto marked =
          platform::write_file_atomically(staging.wrapper / marker_name, platform::path_text(path));
      !marked) {
    abandon_staging(std::move(staging));
    return fail(marked.error());
  }
  if (auto made = platform::make_folders(staging.tree); !made) {
    abandon_staging(std::move(staging));
    return fail(made.error());
  }
  return staging;
}

namespace {

// Nothing stands at the place yet: the staged tree is renamed into it.
Result<void> commit_into_empty_place(Staging staging, const fs::path& place) {
  auto moved = platform::rename_path(staging.tree, place);
  if (moved) ignore_failure(platform::flush_folder(place.parent_path()));
  abandon_staging(std::move(staging));
  return moved;
}

// The one-step exchange has just put the new tree in the place and the old one in the staging
// folder, so the place always held a whole tree. A point that cannot be kept exchanges them back,
// and the staging folder goes with the new tree; should that fail too, the replacement stands and
// the old tree goes like any other.
Result<void> after_exchange(Staging staging, const fs::path& path, const fs::path& place,
                            const HolderTime& held, const AfterSwap& after_swap) {
  if (after_swap) {
    if (auto kept = after_swap(replaced_tree(staging.tree, path, staging.part)); !kept) {
      if (auto back = platform::exchange_paths(staging.tree, place); back && *back) {
        put_back(held);
        abandon_staging(std::move(staging));
      } else {
        to_trash(std::move(staging), path);
      }
      return kept;
    }
  }
  to_trash(std::move(staging), path);
  return {};
}

// Without a one-step exchange the place is empty between two renames; the old tree waits inside
// the marked staging folder, where recover_leftovers finds it and puts it back after a kill.
Result<void> commit_by_renames(Staging staging, const fs::path& path, const fs::path& place,
                               const HolderTime& held, const AfterSwap& after_swap) {
  auto old_tree = staging.wrapper / old_name;
  if (auto aside = platform::rename_path(place, old_tree); !aside) {
    abandon_staging(std::move(staging));
    return aside;
  }
  Result<void> placed = platform::rename_path(staging.tree, place);
  if (placed && after_swap) {
    auto kept = after_swap(replaced_tree(old_tree, path, staging.part));
    if (kept) {
      to_trash(std::move(staging), path);
      return {};
    }
    // The new tree goes back into the staging folder, so that the old one can take its place
    // again; where it cannot, the replacement stands.
    if (auto back = platform::rename_path(place, staging.tree); !back) {
      to_trash(std::move(staging), path);
      return kept;
    }
    placed = fail(kept.error());
  }
  if (placed) {
    to_trash(std::move(staging), path);
    return {};
  }
  // The old tree goes back to its place. Where it cannot, the staging folder that holds it stays
  // as it is (its owner lock goes with this call) for recover_leftovers, never removed with it.
  if (auto back = platform::rename_path(old_tree, place); !back) return placed;
  put_back(held);
  abandon_staging(std::move(staging));
  return placed;
}

}  // namespace

Result<void> commit_staging(Staging staging, const fs::path& target, std::optional<Written> written,
                            const AfterSwap& after_swap) {
  auto path = normal_target(target);
  auto place = place_of(path, staging.part);
  if (auto flushed = flush_staged(staging, place, std::move(written)); !flushed) {
    abandon_staging(std::move(staging));
    return flushed;
  }
  if (!entry_exists(place)) return commit_into_empty_place(std::move(staging), place);
  auto held = holder_time(place, staging.part);
  auto exchanged = platform::exchange_paths(staging.tree, place);
  if (!exchanged) {
    abandon_staging(std::move(staging));
    return fail(exchanged.error());
  }
  if (*exchanged) return after_exchange(std::move(staging), path, place, held, after_swap);
  return commit_by_renames(std::move(staging), path, place, held, after_swap);
}

void abandon_staging(Staging staging) {
  // The marker goes last, and only once everything else is gone, so a kill or a failed removal
  // still leaves a folder recover_leftovers recognises as ours and finishes later.
  bool cleared = true;
  if (auto entries = platform::list_folder(staging.wrapper)) {
    for (const auto& entry : *entries)
      if (entry.name != marker_name && entry.name != owner_name && entry.name != part_name)
        cleared = remove_tree(staging.wrapper / platform::name_path(entry.name)) && cleared;
  }
  if (!cleared) return;
  // Windows deletes no file that is still open.
  staging.owner.release();
  ignore_failure(platform::remove_entry(staging.wrapper / part_name));
  ignore_failure(platform::remove_entry(staging.wrapper / owner_name));
  ignore_failure(platform::remove_entry(staging.wrapper / marker_name));
  ignore_failure(platform::remove_entry(staging.wrapper));
}

namespace {

// A trash folder holds a committed staging folder, or nothing when its maker was killed before
// moving one in. Only one naming this target whose owner is gone is removed.
void recover_trash(const fs::path& trash, const fs::path& path) {
  auto wrapper = trash / trashed_name;
  if (!entry_exists(wrapper)) {
    ignore_failure(platform::remove_entry(trash));  // removes only an empty folder
    return;
  }
  if (read_marker(wrapper) != platform::path_text(path)) return;
  auto owner = platform::try_lock_file(wrapper / owner_name);
  if (!owner || !*owner) return;
  remove_trashed({trash, {wrapper, wrapper / tree_name, std::move(**owner), {}}});
}

}  // namespace

void empty_trash() {
  if (auto* held = trash_in_use.load(std::memory_order_acquire)) held->empty();
}

void remove_with_trash(const fs::path& folder) {
  if (auto* held = trash_in_use.load(std::memory_order_acquire)) return held->add(folder);
  remove_tree(folder);
}

void recover_leftovers(const fs::path& target, const UserLock&) {
  // Under the user's lock, this user's other runs are all finished, so a staging folder of theirs
  // is a dead one. Staging folders of another user, or of this user with another data folder (the
  // same game folder reached from two accounts), are told apart by their owner file: its lock is
  // held while their maker works, and the maker's death lets it go.
  auto path = normal_target(target);
  auto entries = platform::list_folder(path.parent_path());
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.directory && entry.name.starts_with(trash_prefix)) {
      recover_trash(path.parent_path() / platform::name_path(entry.name), path);
      continue;
    }
    if (!entry.directory || !entry.name.starts_with(staging_prefix)) continue;
    auto wrapper = path.parent_path() / platform::name_path(entry.name);
    auto marker = read_marker(wrapper);
    bool ours = marker.empty() ? holds_only_setup(wrapper) : marker == platform::path_text(path);
    if (!ours) continue;
    auto owner = platform::try_lock_file(wrapper / owner_name);
    if (!owner || !*owner) continue;
    auto place = place_of(path, read_part(wrapper));
    if (!marker.empty() && !entry_exists(place) && is_real_directory(wrapper / old_name)) {
      // Keep the staging folder (and with it the old tree) when the old tree cannot go back.
      if (!platform::rename_path(wrapper / old_name, place)) continue;
    }
    abandon_staging({wrapper, wrapper / tree_name, std::move(**owner), {}});
  }
}

}  // namespace quindle::folders
