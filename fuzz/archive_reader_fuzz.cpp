// Feeds untrusted bytes to the ZIP reader and every decoder, in memory. Inputs that start with
// "PK" are read as archives, held in memory and again through reads as from a file, which must
// stay within the archive and give the same answers; any other input's first byte picks a
// decoder for the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "archive/codecs.h"
#include "archive/zip_reader.h"

namespace {

constexpr std::size_t output_limit = 16 * 1024 * 1024;
constexpr std::uint16_t methods[] = {0, 8, 9, 12, 14, 93, 95};

quindle::archive::Sink bounded_sink(std::size_t& total) {
  return [&total](const unsigned char*, std::size_t size) -> quindle::Result<void> {
    total += size;
    if (total > output_limit) return quindle::fail("limit");
    return {};
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  auto sink = bounded_sink(total);
  if (bytes.starts_with("PK")) {
    auto entries = quindle::archive::read_directory(bytes);
    if (!entries) return 0;
    quindle::archive::ArchiveSource through_reads{
        {}, size, [bytes](std::uint64_t offset, void* out, std::size_t length) {
          if (offset > bytes.size() || length > bytes.size() - offset) std::abort();
          std::memcpy(out, bytes.data() + offset, length);
          return quindle::Result<void>();
        }};
    auto again = quindle::archive::read_directory(through_reads);
    if (!again || again->size() != entries->size()) std::abort();
    quindle::archive::Scratch scratch;
    for (const auto& entry : *entries) {
      auto in_memory = quindle::archive::read_entry(bytes, entry, sink, &scratch);
      if (total > output_limit) break;
      std::size_t read_total = 0;
      auto read = quindle::archive::read_entry(through_reads, entry, bounded_sink(read_total));
      if (in_memory.has_value() != read.has_value()) std::abort();
    }
    return 0;
  }
  if (size < 2) return 0;
  auto method = methods[data[0] % std::size(methods)];
  std::uint64_t declared = (data[1] & 0x0f) << (data[1] >> 4);
  (void)quindle::archive::decode(method, bytes.substr(2), declared, sink);
  return 0;
}
