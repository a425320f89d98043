#pragma once

// Reads a ZIP archive, in memory or through a reader of its bytes: the central directory (ZIP64
// included) and each entry's decoded bytes. Nothing here opens a file, so it can be fuzzed on its
// own. Through a reader, memory stays within fixed bounds beside the central directory: a stored or
// Deflate entry is read in pieces once its compressed size passes a fixed limit (other methods,
// which this program never writes, are read whole).

#include <cstdint>
#include <functional>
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

// The bytes of an archive: either held in memory (bytes, read left empty) or read on demand.
struct ArchiveSource {
  std::string_view bytes;
  std::uint64_t size = 0;
  // Fills out with length bytes from offset, which lie within size. Fails with the OS error text.
  std::function<Result<void>(std::uint64_t offset, void* out, std::size_t length)> read;
};

// The source of an archive held in memory; the bytes must outlive it.
ArchiveSource memory_source(std::string_view bytes);

// Reads the central directory. Fails with "invalid Zip archive: …" when the bytes are no ZIP.
Result<std::vector<ZipEntry>> read_directory(const ArchiveSource& source);
Result<std::vector<ZipEntry>> read_directory(std::string_view bytes);

// Decodes one entry into the sink and checks its size and CRC-32. Fails with "unsupported Zip
// archive: …" (encryption, method) or "invalid Zip archive: …" (damaged data).
Result<void> read_entry(const ArchiveSource& source, const ZipEntry& entry, const Sink& sink,
                        Scratch* scratch = nullptr);
Result<void> read_entry(std::string_view bytes, const ZipEntry& entry, const Sink& sink,
                        Scratch* scratch = nullptr);

// CRC-32 of the ZIP format, continued from `crc`.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace quindle::archive
