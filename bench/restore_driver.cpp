// Times one fetch of a folder the way each storage mode replaces it, with or without keeping the
// replaced folder as a restore point first. The data folder is $XDG_DATA_HOME.
//   restore_driver cloud|supabase <new-tree> <local-folder> keep|none
// The local folder must exist (a fetch that replaces nothing keeps no point). Prints the seconds
// of the fetch step alone: for supabase the archive is packed beforehand, as if downloaded.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "archive/archive.h"
#include "folders/tree.h"
#include "restore/restore.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: restore_driver cloud|supabase <new-tree> <local-folder> keep|none\n";
    return 2;
  }
  std::string mode = argv[1];
  std::filesystem::path tree = argv[2], local = argv[3];
  bool keep = std::string(argv[4]) == "keep";
  std::string archive;
  if (mode == "supabase") {
    auto packed = quindle::archive::pack_folder(tree);
    if (!packed) {
      std::cerr << packed.error() << "\n";
      return 1;
    }
    archive = std::move(*packed);
  }
  auto start = std::chrono::steady_clock::now();
  if (keep) {
    auto kept = quindle::restore::keep_restore_point(
        quindle::FolderKind::mods, quindle::restore::PointSide::local, local, local,
        quindle::restore::before_cloud_fetch, {});
    if (!kept) {
      std::cerr << kept.error() << "\n";
      return 1;
    }
  }
  auto done = mode == "supabase" ? quindle::archive::unpack_archive(archive, local)
                                 : quindle::folders::replace_with_copy(tree, local);
  if (!done) {
    std::cerr << done.error() << "\n";
    return 1;
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
