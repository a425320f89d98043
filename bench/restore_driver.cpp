// Times one fetch of a folder the way each storage mode replaces it, with or without keeping the
// replaced folder as a restore point first. The data folder is $XDG_DATA_HOME.
//   restore_driver cloud|supabase <new-tree> <local-folder> keep|none
// The local folder must exist (a fetch that replaces nothing keeps no point). Prints the seconds
// of the fetch step alone: for supabase the archive is packed beforehand, as if downloaded.
//   restore_driver put-back <kept-tree> <local-folder>
// Keeps <kept-tree> (which must be a copy of its own: it becomes the point) as a mods point, then
// times putting it back over <local-folder>; prints the seconds and the peak resident MB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "archive/archive.h"
#include "folders/tree.h"
#include "record/steps.h"
#include "restore/restore.h"
#include "sync/sync.h"

namespace {

int put_back(const std::filesystem::path& kept, const std::filesystem::path& local) {
  auto point = quindle::restore::keep_restore_point(quindle::FolderKind::mods,
                                                    quindle::restore::PointSide::local, local, kept,
                                                    quindle::restore::before_cloud_fetch, {});
  if (!point) {
    std::cerr << point.error().text << "\n";
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  if (auto done = quindle::restore::put_back(*point, local); !done) {
    std::cerr << done.error().text << "\n";
    return 1;
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %.1f\n", took.count(), usage.ru_maxrss / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "put-back") return put_back(argv[2], argv[3]);
  if (argc != 5) {
    std::cerr << "usage: restore_driver cloud|supabase <new-tree> <local-folder> keep|none\n"
                 "       restore_driver put-back <kept-tree> <local-folder>\n";
    return 2;
  }
  std::string mode = argv[1];
  std::filesystem::path tree = argv[2], local = argv[3];
  bool keep = std::string(argv[4]) == "keep";
  std::string archive;
  if (mode == "supabase") {
    auto packed = quindle::archive::pack_folder(tree);
    if (!packed) {
      std::cerr << packed.error().text << "\n";
      return 1;
    }
    archive = std::move(*packed);
  }
  auto start = std::chrono::steady_clock::now();
  // As a fetch keeps it: the old tree becomes the point right after the swap, and the copy takes
  // only what the newest point holds unchanged.
  std::optional<std::string> kept;
  quindle::folders::Finish finish;
  quindle::folders::CopyOptions options;
  if (keep) {
    finish.after_swap = quindle::record::keep_replaced(
        quindle::FolderKind::mods, quindle::restore::PointSide::local, local,
        std::string(quindle::restore::before_cloud_fetch), std::nullopt, {}, kept);
    options = quindle::restore::copy_keeping_old_tree(quindle::FolderKind::mods,
                                                      quindle::restore::PointSide::local, local);
  }
  auto unpack = quindle::archive::unpacker(archive, local);
  auto done = mode == "supabase" ? (unpack ? quindle::folders::replace_folder(
                                                 local, *unpack, finish, quindle::no_progress())
                                           : quindle::Result<void>(quindle::fail(unpack.error())))
                                 : quindle::folders::replace_with_copy(
                                       tree, local, finish, quindle::no_progress(), options);
  if (!done) {
    std::cerr << done.error().text << "\n";
    return 1;
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
