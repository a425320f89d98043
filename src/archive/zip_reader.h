#pragma once

// Reads a ZIP archive held in memory: the central directory (ZIP64 included) and each entry's
// decoded bytes. Nothing here touches the disk, so it can be fuzzed on its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/codecs.h"
#include "common/result.h"

namespace quindle::archive {

struct ZipEntry {
  std::string name;  // UTF-8, as stored (separators untouched)
  bool name_has_nul = false;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t header_offset = 0;
};

// Reads the central directory. Fails with "invalid Zip archive: …" when the bytes are no ZIP.
Result<std::vector<ZipEntry>> read_directory(std::string_view bytes);

// Decodes one entry into the sink and checks its size and CRC-32. Fails with "unsupported Zip
// archive: …" (encryption, method) or "invalid Zip archive: …" (damaged data).
Result<void> read_entry(std::string_view bytes, const ZipEntry& entry, const Sink& sink,
                        Scratch* scratch = nullptr);

// CRC-32 of the ZIP format, continued from `crc`.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace quindle::archive
