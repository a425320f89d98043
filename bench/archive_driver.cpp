// Runs one archive operation so the benchmark can time it and read its peak memory from outside.
//   archive_driver pack <folder> <archive.zip>
//   archive_driver unpack <archive.zip> <folder>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "archive/archive.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: archive_driver pack|unpack <from> <to>\n";
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "pack") {
    auto bytes = quindle::archive::pack_folder(argv[2]);
    if (!bytes) {
      std::cerr << bytes.error() << "\n";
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
      quindle::archive::unpack_archive(std::string_view(static_cast<char*>(mapped), size), argv[3]);
  if (size) ::munmap(mapped, size);
  ::close(fd);
  if (!unpacked) {
    std::cerr << unpacked.error() << "\n";
    return 1;
  }
  return 0;
}
