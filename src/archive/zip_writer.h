#pragma once

// The records of the archives this program writes: Deflate entries marked UTF-8, Unix mode
// 0100755, one MS-DOS time for all, no extra fields except ZIP64 where the format demands it.

#include <cstdint>
#include <string>

namespace quindle::archive {

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0x21;  // 1980-01-01 00:00
};

struct WrittenEntry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;             // below 4 GiB: entries carry no ZIP64 sizes
  std::uint64_t compressed_size = 0;  // likewise
};

void append_local_header(std::string& out, const WrittenEntry& entry, DosTime time);
// A local header at or past 4 GiB gets its offset in a ZIP64 extra field.
void append_central_header(std::string& out, const WrittenEntry& entry, DosTime time,
                           std::uint64_t offset);
// The end record, preceded by the ZIP64 end record and locator when the entry count, the
// directory's size or its offset do not fit the plain record.
void append_end_records(std::string& out, std::uint64_t count, std::uint64_t directory_offset,
                        std::uint64_t directory_size);

}  // namespace quindle::archive
