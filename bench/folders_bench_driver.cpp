// Driver for bench/folders_bench:
//   folders_bench_driver generate DIR FOLDERS FILES   a tree of FILES files spread over FOLDERS
//   folders_bench_driver date DIR                     latest_mtime, prints seconds taken
//   folders_bench_driver copy SOURCE DESTINATION      replace_with_copy, prints seconds taken
//   folders_bench_driver push SAVE MODS CLOUD [TARGET] cloud-folder upload of save, mods or both
//                                                     (the default), which writes the record
//   folders_bench_driver status SAVE MODS CLOUD        cloud-folder status, prints seconds taken
//   folders_bench_driver pull SAVE MODS CLOUD TARGET   cloud-folder fetch of save, mods or both,
//                                                     prints seconds until the answer; the old
//                                                     trees are removed after the time is taken
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/operations.h"
#include "app/outcomes.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "sync/status.h"

namespace fs = std::filesystem;

namespace {

int generate(const fs::path& root, int folders, int files) {
  std::string content;
  for (int folder = 0; folder < folders; ++folder) {
    // Two levels, as save slots and mod packages nest.
    auto dir = root / ("group" + std::to_string(folder / 25)) / ("folder" + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = folder; file < files; file += folders) {
      content.assign(512 + (file * 7919) % 8192, static_cast<char>('a' + file % 26));
      std::ofstream(dir / ("file" + std::to_string(file) + ".json")) << content;
    }
  }
  return 0;
}

template <class Work>
int timed(Work work) {
  auto start = std::chrono::steady_clock::now();
  auto done = work();
  std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().text.c_str());
    return 1;
  }
  std::printf("%.6f\n", taken.count());
  return 0;
}

quindle::SyncConfig cloud_config(char** paths) {
  quindle::SyncConfig config;
  config.save_path = paths[0];
  config.mods_path = paths[1];
  config.cloud_path = paths[2];
  return config;
}

quindle::SyncTarget target_named(std::string_view name) {
  return name == "save"   ? quindle::SyncTarget::save
         : name == "mods" ? quindle::SyncTarget::mods
                          : quindle::SyncTarget::both;
}

// Times a fetch or upload, which fails unless it moved a folder; the old trees it swapped out are
// removed after the time is taken, as the window and quindle-cli remove them after the answer.
template <class Sync>
int synced(Sync sync, quindle::FolderOutcome done, char** paths, quindle::SyncTarget target) {
  auto status = timed([&]() -> quindle::Result<void> {
    auto report = sync(cloud_config(paths), target, false, quindle::no_progress(),
                       quindle::folders::user_lock_wait);
    if (!report) return quindle::fail(report.error());
    for (const auto& folder : report->folders)
      if (folder.outcome == done) return {};
    return quindle::fail(quindle::app::report_message(*report));
  });
  quindle::folders::empty_trash();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "generate" && argc == 5)
    return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (command == "date" && argc == 3)
    return timed([&] { return quindle::folders::latest_mtime(argv[2]); });
  if (command == "copy" && argc == 4)
    return timed([&] { return quindle::folders::replace_with_copy(argv[2], argv[3]); });
  if (command == "push" && (argc == 5 || argc == 6))
    return synced(quindle::app::sync_push, quindle::FolderOutcome::uploaded, argv + 2,
                  argc == 6 ? target_named(argv[5]) : quindle::SyncTarget::both);
  if (command == "pull" && argc == 6)
    return synced(quindle::app::sync_pull, quindle::FolderOutcome::fetched, argv + 2,
                  target_named(argv[5]));
  if (command == "status" && argc == 5) {
    return timed([&]() -> quindle::Result<void> {
      auto status = quindle::app::sync_status(cloud_config(argv + 2));
      if (!status.save_local_mtime) return quindle::fail("the save folder could not be dated");
      return {};
    });
  }
  std::fprintf(stderr, "usage: folders_bench_driver generate|date|copy|push|status|pull ...\n");
  return 2;
}
