#pragma once

// Replacing a user's folder so that at every instant its path holds either the complete old tree
// or the complete new one: the new tree is built in a private staging folder beside the target
// and swapped in at the end, once the files written into it are on the disk. The old tree then
// goes to a private trash folder beside the target, removed by the front end's Trash once the
// answer is given. A kill between the steps leaves a staging or trash folder that recover_leftovers
// tidies away (putting a set-aside old tree back first). replace_folder is the one way the program
// replaces a folder; the other functions are its steps.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/progress.h"
#include "common/result.h"
#include "folders/listing.h"
#include "folders/user_lock.h"
#include "platform/disk.h"

namespace quindle::folders {

// Beside the target: a folder named with this prefix holds a marker naming the target, an owner
// file locked while the staging folder is in use, the new tree being built and, for a moment
// during a commit, the old tree set aside.
constexpr auto staging_prefix = ".quindle-staging-";
// Beside the target: a folder named with this prefix holds a committed staging folder, with the
// swapped-out old tree, until it is removed.
constexpr auto trash_prefix = ".quindle-trash-";

// Builds a tree in the empty folder it is given.
using FillFolder = std::function<Result<void>(const std::filesystem::path& folder)>;

// Where the tree a replacement replaced now lies: whole at tree or, when only one folder of the
// target was replaced, partly at tree (that folder's old content) and otherwise still in the
// target, at every place but part.
struct ReplacedTree {
  ReplacedTree(std::filesystem::path whole) : tree(std::move(whole)) {}
  ReplacedTree(std::filesystem::path old_part, std::filesystem::path target,
               std::filesystem::path part)
      : tree(std::move(old_part)), target(std::move(target)), part(std::move(part)) {}
  std::filesystem::path tree;
  std::filesystem::path target;  // empty for a whole tree
  std::filesystem::path part;    // relative to target
  // For a part, when the caller has it: the target's listing from before the replacement, which
  // still holds for everything but the part.
  const ListedTree* listed = nullptr;
};

// Work on the old tree right after it left the target's place (making a restore point of it),
// while the swap can still be taken back: when it fails, the old tree is put back and the
// replacement fails with its text.
using AfterSwap = std::function<Result<void>(const ReplacedTree& old_tree)>;

// A replacement's last say: fill writes more into the complete new tree (the save's fix-up), then
// check may still refuse the swap when what the replacement was decided on no longer holds, the
// target then left as it was; after_swap runs once the swap is made (see AfterSwap).
struct Finish {
  Finish() = default;
  Finish(FillFolder fill) : fill(std::move(fill)) {}  // a fill alone is a finish
  FillFolder fill;
  std::function<Result<void>()> check;
  AfterSwap after_swap;
};

// Makes target hold the tree that fill builds, and nothing else, then runs after_swap on the old
// tree when there was one. When target is a link (to a folder, or to where one is to be), the
// folder it leads to is replaced and the link stays. An existing target that is not a folder is
// refused ("Not a directory (os error 20)"). On failure target is exactly as it was and no staging
// folder is left.
Result<void> replace_folder(const std::filesystem::path& target, const FillFolder& fill,
                            const AfterSwap& after_swap = {});

// replace_folder for a fill that writes the whole new tree, finished by finish: its fill, then its
// check; a stop that progress asks for before the swap leaves target as it was (cancelled_error).
Result<void> replace_folder(const std::filesystem::path& target, const FillFolder& fill,
                            const Finish& finish, Progress& progress);

// What a fill wrote into the staged tree: each file it wrote (not one it linked from a tree
// already on the disk) and each folder it made, the staged tree's own included.
struct Written {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;
};

// Builds a tree in the empty folder it is given and tells what it wrote, so that only that is
// flushed without the tree being listed again.
using TellingFill = std::function<Result<Written>(const std::filesystem::path& folder)>;

// replace_folder with a fill that tells what it wrote. With a part (a relative path to a folder
// of the target, reached through no link) only that folder is replaced by what fill builds, the
// rest of the target staying as it is.
Result<void> replace_folder(const std::filesystem::path& target, const TellingFill& fill,
                            const AfterSwap& after_swap = {},
                            const std::filesystem::path& part = {});

// The folder a replacement of target replaces: target itself, or where the links it is lead.
std::filesystem::path replaced_folder(const std::filesystem::path& target);

struct Staging {
  std::filesystem::path wrapper;  // the private folder beside the target
  std::filesystem::path tree;     // the folder the caller fills with the new tree
  platform::FileLock owner;       // keeps another run's recovery away while this one works
  std::filesystem::path part;     // the target's folder the tree replaces; empty for the target
};

// Creates the target's parent if missing and a private staging folder in it, for a tree that
// replaces the target or, given a part, that folder of the target. Fails with the OS error text;
// nothing is left behind on failure.
Result<Staging> begin_staging(const std::filesystem::path& target,
                              const std::filesystem::path& part = {});

// Puts the staged tree at the target's path (or its part's), replacing whatever is there, and moves
// the staging folder, with the old tree, to the trash. What was written is flushed first: what
// written tells or, without it, every file of the staged tree that has only the one name (one with
// more names was linked from a tree already on the disk). Then after_swap runs on the old tree,
// when there was one, before it goes to the trash. On failure the target is unchanged and the
// staging folder removed.
Result<void> commit_staging(Staging staging, const std::filesystem::path& target,
                            std::optional<Written> written = std::nullopt,
                            const AfterSwap& after_swap = {});

// Removes the staging folder and everything in it; the marker stays while anything else does.
void abandon_staging(Staging staging);

// Where the old trees that replacements swap out wait to be removed, so that a front end can
// answer first and remove them after, as they take as long to remove as they are large. While a
// Trash lives, replacements and remove_with_trash hand it what they leave; without one they remove
// it at once. One lives per front end; it empties itself when it goes, and puts back the one it
// stood in for.
class Trash {
 public:
  Trash();
  ~Trash();
  Trash(const Trash&) = delete;
  Trash& operator=(const Trash&) = delete;

  // Removes what it holds. Never fails; what cannot be removed is left for recover_leftovers.
  void empty();

  struct Held;

 private:
  std::unique_ptr<Held> held_;
  Held* replaced_;
};

// Empties the Trash in use, if there is one.
void empty_trash();

// Has the Trash in use remove folder and everything in it (at once, without one). The caller names
// it so that its own clean-up recognises it should the process end first.
void remove_with_trash(const std::filesystem::path& folder);

// Tidies staging and trash folders left beside the target by an interrupted replacement: when the
// target is missing and one holds the set-aside old tree, that tree is put back first. Touches only
// folders that carry the prefix and a marker naming this target and whose owner is gone; runs
// only under the user's lock, which keeps this user's other runs from making new ones. Never
// fails.
void recover_leftovers(const std::filesystem::path& target, const UserLock& held);

}  // namespace quindle::folders
