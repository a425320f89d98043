/*
 * Appends the binary records of a ZIP archive to a caller's string, one little field after another
 * in the order the format fixes. The caller writes a local header before each entry's data, then a
 * central header per entry carrying the offset of its local one, then the end records. Nothing is
 * remembered between calls, so the caller tracks offsets and passes the same entry and time to
 * both headers.
 */
#include "archive/zip_writer.h"

#include <algorithm>

#include "archive/zip_format.h"

namespace quindle::archive {
namespace {

constexpr std::uint16_t version_needed = 20;
constexpr std::uint16_t version_needed_zip64 = 45;
// The shift binds tighter than the or: host 3 in the high byte, version 20 in the low one, 0x0314.
constexpr std::uint16_t version_made_by = 3 << 8 | 20;  // Unix host
constexpr std::uint32_t unix_mode = 0100755;

}  // namespace

namespace {

// The fields local and central headers share, from the flags to the name's length.
void put_common_fields(std::string& out, const WrittenEntry& entry, DosTime time) {
  zip::put16(out, zip::flag_utf8);
  zip::put16(out, zip::deflate);
  zip::put16(out, time.time);
  zip::put16(out, time.date);
  zip::put32(out, entry.crc);
  // The casts keep the low 32 bits, so a size of exactly 4 GiB would be written as 0.
  zip::put32(out, static_cast<std::uint32_t>(entry.compressed_size));
  zip::put32(out, static_cast<std::uint32_t>(entry.size));
  zip::put16(out, static_cast<std::uint16_t>(entry.name.size()));
}

}  // namespace

void append_local_header(std::string& out, const WrittenEntry& entry, DosTime time) {
  zip::put32(out, zip::local_header_signature);
  zip::put16(out, version_needed);
  put_common_fields(out, entry, time);
  // The extra field's length sits between the name's length and the name, which is why the shared
  // fields stop where they do.
  zip::put16(out, 0);
  out += entry.name;
}

void append_central_header(std::string& out, const WrittenEntry& entry, DosTime time,
                           std::uint64_t offset) {
  // An offset equal to the marker counts as far too, as a reader takes that value for "see the
  // ZIP64 field".
  bool far = offset >= zip::zip64_marker;
  zip::put32(out, zip::central_header_signature);
  zip::put16(out, version_made_by);
  zip::put16(out, far ? version_needed_zip64 : version_needed);
  put_common_fields(out, entry, time);
  // Two bytes of id, two of length and eight of offset; must match what is appended after the
  // name.
  zip::put16(out, far ? 12 : 0);
  zip::put16(out, 0);  // comment
  zip::put16(out, 0);  // disk
  zip::put16(out, 0);  // internal attributes
  // The Unix mode fills the upper half of the external attributes: 0x81ED becomes 0x81ED0000.
  zip::put32(out, unix_mode << 16);
  zip::put32(out, far ? zip::zip64_marker : static_cast<std::uint32_t>(offset));
  out += entry.name;
  if (far) {
    zip::put16(out, zip::zip64_extra_id);
    zip::put16(out, 8);
    zip::put64(out, offset);
  }
}

void append_end_records(std::string& out, std::uint64_t count, std::uint64_t directory_offset,
                        std::uint64_t directory_size) {
  bool zip64 = count > zip::zip64_short_marker || directory_offset >= zip::zip64_marker ||
               directory_size >= zip::zip64_marker;
  if (zip64) {
    // Holds only when the end records directly follow the directory: one at 1000 that is 200 long
    // puts this record at 1200.
    std::uint64_t record_offset = directory_offset + directory_size;
    zip::put32(out, zip::zip64_end_signature);
    // The record's size leaves out its signature (4 bytes) and this field itself (8).
    zip::put64(out, zip::zip64_end_size - 12);
    zip::put16(out, version_made_by);
    zip::put16(out, version_needed_zip64);
    zip::put32(out, 0);
    zip::put32(out, 0);
    zip::put64(out, count);
    zip::put64(out, count);
    zip::put64(out, directory_size);
    zip::put64(out, directory_offset);
    zip::put32(out, zip::zip64_locator_signature);
    zip::put32(out, 0);
    zip::put64(out, record_offset);
    zip::put32(out, 1);
  }
  zip::put32(out, zip::end_signature);
  zip::put16(out, 0);
  zip::put16(out, 0);
  // Values too large are clamped to the marker, not truncated, which sends the reader to the ZIP64
  // record.
  auto short_count =
      static_cast<std::uint16_t>(std::min<std::uint64_t>(count, zip::zip64_short_marker));
  zip::put16(out, short_count);
  zip::put16(out, short_count);
  zip::put32(
      out, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_size, zip::zip64_marker)));
  zip::put32(out, static_cast<std::uint32_t>(
                      std::min<std::uint64_t>(directory_offset, zip::zip64_marker)));
  zip::put16(out, 0);  // comment
}

}  // namespace quindle::archive
