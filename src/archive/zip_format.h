#pragma once

// Record signatures and little-endian field access for the ZIP container.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quindle::archive::zip {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint16_t unicode_path_extra_id = 0x7075;

// A 32-bit size or offset holding this, or a 16-bit count holding the short one, defers to the
// ZIP64 records.
constexpr std::uint32_t zip64_marker = 0xFFFFFFFF;
constexpr std::uint16_t zip64_short_marker = 0xFFFF;
// The end record's comment, and so its distance from the archive's end, is at most this long.
constexpr std::size_t max_comment_size = 0xFFFF;

// Where each field sits inside its record.
namespace end_field {
constexpr std::size_t entry_count = 10, directory_size = 12, directory_offset = 16;
}
namespace zip64_locator_field {
constexpr std::size_t end_offset = 8;
}
namespace zip64_end_field {
constexpr std::size_t entry_count = 32, directory_size = 40, directory_offset = 48;
}
namespace central_field {
constexpr std::size_t flags = 8, method = 10, crc = 16, compressed_size = 20, size = 24,
                      name_length = 28, extra_length = 30, comment_length = 32,
                      local_header_offset = 42;
}
namespace local_field {
constexpr std::size_t name_length = 26, extra_length = 28;
}

constexpr std::uint16_t flag_encrypted = 0x0001;
constexpr std::uint16_t flag_utf8 = 0x0800;

enum method : std::uint16_t {
  stored = 0,
  deflate = 8,
  deflate64 = 9,
  bzip2 = 12,
  lzma = 14,
  zstd = 93,
  xz = 95,
};

inline std::uint16_t get16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t get64(const unsigned char* p) {
  return static_cast<std::uint64_t>(get32(p)) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

inline void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xffffffff));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace quindle::archive::zip
