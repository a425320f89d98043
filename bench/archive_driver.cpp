// Runs one archive operation so the benchmark can time it and read its peak memory from outside.
//   archive_driver pack <folder> <archive.zip> [--progress]
//   archive_driver unpack <archive.zip> <folder> [--progress]
//   archive_driver pack-file|unpack-file ... as above, the archive going through a private file
//   as uploads and fetches do, not through memory
// With --progress every step goes to a sink that does what the window's does on the working
// thread: keep the latest step under a lock and ask whether to stop.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "folders/swap.h"
#include "platform/disk.h"

namespace {

class LatestStep final : public quindle::Progress {
 public:
  void report(const quindle::ProgressStep& step) override {
    std::lock_guard lock(mutex_);
    latest_ = step;
  }
  bool cancelled() const override { return stop_.load(); }

 private:
  std::mutex mutex_;
  std::optional<quindle::ProgressStep> latest_;
  std::atomic<bool> stop_ = false;
};

// The archive in a private file beside `near`, as a fetch leaves it; copying it in stands in for
// the download.
// In place of a folder, staged as a fetch replaces it.
template <class Archive>
quindle::Result<void> unpack_in_place(const Archive& archive, const std::filesystem::path& to,
                                      quindle::Progress& progress) {
  auto unpack = quindle::archive::unpacker(archive, to, progress);
  if (!unpack) return quindle::fail(unpack.error());
  return quindle::folders::replace_folder(to, *unpack, {}, progress);
}

std::optional<quindle::platform::TempFile> archive_file(const std::filesystem::path& archive,
                                                        const std::filesystem::path& near) {
  auto file = quindle::platform::make_temp_file(near, ".bench.");
  std::ifstream in(archive, std::ios::binary);
  if (!file || !in) return std::nullopt;
  std::string piece(1024 * 1024, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!file->append(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount()))))
      return std::nullopt;
  }
  return std::move(*file);
}

}  // namespace

int main(int argc, char** argv) {
  bool with_progress = argc == 5 && std::string_view(argv[4]) == "--progress";
  if (argc != 4 && !with_progress) {
    std::cerr << "usage: archive_driver pack|unpack|pack-file|unpack-file <from> <to> "
                 "[--progress]\n";
    return 2;
  }
  LatestStep sink;
  quindle::Progress& progress =
      with_progress ? static_cast<quindle::Progress&>(sink) : quindle::no_progress();
  std::string mode = argv[1];
  std::filesystem::path to = argv[3];
  if (mode == "pack-file") {
    // Packed into a private file as an upload does, then given the asked-for name.
    auto folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    auto file = quindle::platform::make_temp_file(folder, ".bench.");
    if (!file) {
      std::cerr << file.error().text << "\n";
      return 1;
    }
    auto packed = quindle::archive::pack_folder(argv[2], *file, progress);
    if (packed) packed = quindle::platform::hard_link(file->path(), to);
    if (!packed) {
      std::cerr << packed.error().text << "\n";
      return 1;
    }
    return 0;
  }
  if (mode == "unpack-file") {
    auto folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    auto file = archive_file(argv[2], folder);
    if (!file) {
      std::cerr << "cannot copy " << argv[2] << "\n";
      return 1;
    }
    auto unpacked = unpack_in_place(*file, to, progress);
    if (!unpacked) {
      std::cerr << unpacked.error().text << "\n";
      return 1;
    }
    return 0;
  }

  if (mode == "pack") {
    auto bytes = quindle::archive::pack_folder(argv[2], progress);
    if (!bytes) {
      std::cerr << bytes.error().text << "\n";
      return 1;
    }
    std::ofstream(argv[3], std::ios::binary).write(bytes->data(), bytes->size());
    return 0;
  }
  // The program gets archive bytes already in memory (a download); mapping the file stands in
  // for that without charging a copy to the unpack, as unzip reads the file directly too.
  int fd = ::open(argv[2], O_RDONLY);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::cerr << "cannot open " << argv[2] << "\n";
    return 1;
  }
  auto size = static_cast<std::size_t>(info.st_size);
  void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (mapped == MAP_FAILED) {
    std::cerr << "cannot map " << argv[2] << "\n";
    return 1;
  }
  auto unpacked =
      unpack_in_place(std::string_view(static_cast<char*>(mapped), size), argv[3], progress);
  if (size) ::munmap(mapped, size);
  ::close(fd);
  if (!unpacked) {
    std::cerr << unpacked.error().text << "\n";
    return 1;
  }
  return 0;
}
