// The main of a fuzz target built without libFuzzer: runs the target once on each input file it
// is given, and on every file of each folder, in name order. The test run feeds it the seed corpus
// and every finding added to it, so a fault the fuzzer once found fails the ordinary build's tests;
// scripts/fuzz does the fuzzing itself with clang. Names each input before running it, so the one
// that aborts is the last name printed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_in(const fs::path& argument) {
  std::error_code error;
  if (!fs::is_directory(argument, error)) return {argument};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(argument, error))
    if (entry.is_regular_file(error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <input file or folder>...\n", argv[0]);
    return 2;
  }
  int replayed = 0;
  for (int index = 1; index < argc; ++index) {
    for (const auto& input : inputs_in(argv[index])) {
      std::ifstream file(input, std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
        return 1;
      }
      std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
      std::fprintf(stderr, "replaying %s\n", input.string().c_str());
      // libFuzzer never passes a null pointer, not even for no bytes.
      static const std::uint8_t nothing = 0;
      LLVMFuzzerTestOneInput(bytes.empty() ? &nothing : bytes.data(), bytes.size());
      ++replayed;
    }
  }
  // A folder that is empty or misnamed must not pass as a clean run.
  if (replayed == 0) {
    std::fprintf(stderr, "no inputs found\n");
    return 1;
  }
  std::printf("%d inputs ran without a fault\n", replayed);
  return 0;
}
