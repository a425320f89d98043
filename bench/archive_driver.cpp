// Runs one archive operation so the benchmark can time it and read its peak memory from outside.
//   archive_driver pack <folder> <archive.zip>
//   archive_driver unpack <archive.zip> <folder>
#include <fstream>
#include <iostream>
#include <string>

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
  std::ifstream in(argv[2], std::ios::binary);
  in.seekg(0, std::ios::end);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto unpacked = quindle::archive::unpack_archive(bytes, argv[3]);
  if (!unpacked) {
    std::cerr << unpacked.error() << "\n";
    return 1;
  }
  return 0;
}
