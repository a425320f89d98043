#pragma once

// Hand-assembled ZIP archives for cases no everyday tool writes: chosen methods, flags, names
// and damaged fields.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::test {

struct RawEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::string data;  // the entry's bytes as stored (already compressed)
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Entries holding `content` stored, or compressed with raw Deflate, Zstandard or XZ.
RawEntry stored_entry(std::string name, std::string_view content);
RawEntry deflate_entry(std::string name, std::string_view content);
RawEntry zstd_entry(std::string name, std::string_view content);
RawEntry xz_entry(std::string name, std::string_view content);

// Local headers, central directory and end record for the entries, in order.
std::string build_zip(const std::vector<RawEntry>& entries);

}  // namespace quindle::test
