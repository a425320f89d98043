#include "archive/zip_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <optional>

#include "archive/zip_format.h"
#include "common/utf8.h"

namespace quindle::archive {
namespace {

using zip::get16;
using zip::get32;
using zip::get64;

Result<std::vector<ZipEntry>> invalid(const char* detail) {
  return fail(std::string("invalid Zip archive: ") + detail);
}

const unsigned char* at(std::string_view bytes, std::uint64_t offset) {
  return reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
}

constexpr std::array<std::uint16_t, 128> cp437_high = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string from_cp437(std::string_view text) {
  std::string out;
  for (unsigned char c : text) append_utf8(out, c < 0x80 ? c : cp437_high[c - 0x80]);
  return out;
}

// Names without the UTF-8 flag are CP437 by the format, but many tools store UTF-8 there anyway;
// an Info-ZIP Unicode path field, when it matches the stored name, wins over both.
std::string decode_name(std::string_view raw, std::uint16_t flags, std::string_view extra) {
  while (extra.size() >= 4) {
    auto p = reinterpret_cast<const unsigned char*>(extra.data());
    std::uint16_t id = get16(p), length = get16(p + 2);
    if (length > extra.size() - 4) break;
    if (id == zip::unicode_path_extra_id && length >= 5 && p[4] == 1 &&
        get32(p + 5) == crc32(0, raw.data(), raw.size())) {
      return to_valid_utf8(extra.substr(9, length - 5));
    }
    extra.remove_prefix(4 + length);
  }
  if ((flags & zip::flag_utf8) || is_valid_utf8(raw)) return to_valid_utf8(raw);
  return from_cp437(raw);
}

// Replaces the 32-bit fields that hold 0xFFFFFFFF by the ZIP64 extra field's values, in order.
bool apply_zip64(std::string_view extra, ZipEntry& entry, bool size_max, bool compressed_max,
                 bool offset_max) {
  while (extra.size() >= 4) {
    auto p = reinterpret_cast<const unsigned char*>(extra.data());
    std::uint16_t id = get16(p), length = get16(p + 2);
    if (length > extra.size() - 4) return false;
    if (id == zip::zip64_extra_id) {
      std::string_view field = extra.substr(4, length);
      auto take = [&](std::uint64_t& value) {
        if (field.size() < 8) return false;
        value = get64(reinterpret_cast<const unsigned char*>(field.data()));
        field.remove_prefix(8);
        return true;
      };
      if (size_max && !take(entry.size)) return false;
      if (compressed_max && !take(entry.compressed_size)) return false;
      if (offset_max && !take(entry.header_offset)) return false;
      return true;
    }
    extra.remove_prefix(4 + length);
  }
  return !(size_max || compressed_max || offset_max);
}

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

ArchiveSource memory_source(std::string_view bytes) { return {bytes, bytes.size(), {}}; }

namespace {

// Compressed bytes past this are read from a source in pieces of this size, not whole.
constexpr std::size_t piece_size = 1024 * 1024;
constexpr std::uint64_t whole_read_limit = 8 * 1024 * 1024;
// Stored bytes are read, and all bytes checked and written, a piece at a time of this size, which
// stays in the processor's cache from one step to the next.
constexpr std::size_t cached_piece_size = 256 * 1024;

// length bytes at offset (within the source), read into buffer unless the source is in memory.
Result<std::string_view> bytes_at(const ArchiveSource& source, std::uint64_t offset,
                                  std::size_t length, std::string& buffer) {
  if (!source.read) return source.bytes.substr(offset, length);
  // Neither filled nor carried over when it grows: the read overwrites every byte, or the buffer
  // is not used. The size handed to the callback may exceed the one asked for (g++ 12 passes the
  // capacity it allocated), so the length asked for is what the callback keeps.
  buffer.clear();
  buffer.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
  if (auto read = source.read(offset, buffer.data(), length); !read) return fail(read.error());
  return std::string_view(buffer);
}

}  // namespace

Result<std::vector<ZipEntry>> read_directory(const ArchiveSource& source) {
  const std::uint64_t size = source.size;
  if (size < zip::end_size) return invalid("Invalid zip header");
  // The end record sits within the last 64 KiB + 22 bytes (its comment is at most 64 KiB), and
  // the ZIP64 locator right before it.
  constexpr std::size_t search = zip::max_comment_size + zip::end_size;
  std::uint64_t lowest = size > search ? size - search : 0;
  std::uint64_t tail_at = lowest > zip::zip64_locator_size ? lowest - zip::zip64_locator_size : 0;
  std::string tail_buffer;
  auto tail = bytes_at(source, tail_at, static_cast<std::size_t>(size - tail_at), tail_buffer);
  if (!tail) return fail(tail.error());
  auto in_tail = [&](std::uint64_t offset) { return at(*tail, offset - tail_at); };
  std::optional<std::uint64_t> end;
  for (std::uint64_t i = size - zip::end_size + 1; i-- > lowest;) {
    if (get32(in_tail(i)) == zip::end_signature) {
      end = i;
      break;
    }
  }
  if (!end) return invalid("Could not find central directory end");
  const unsigned char* record = in_tail(*end);
  std::uint64_t count = get16(record + zip::end_field::entry_count);
  std::uint64_t directory_size = get32(record + zip::end_field::directory_size);
  std::uint64_t directory_offset = get32(record + zip::end_field::directory_offset);
  std::uint64_t directory_end = *end;

  if (*end >= zip::zip64_locator_size &&
      get32(in_tail(*end - zip::zip64_locator_size)) == zip::zip64_locator_signature) {
    std::uint64_t limit = *end - zip::zip64_locator_size;
    if (limit < zip::zip64_end_size) return invalid("Invalid ZIP64 end of central directory");
    std::uint64_t zip64_end = get64(in_tail(limit + zip::zip64_locator_field::end_offset));
    std::string record_buffer;
    auto record64 = Result<std::string_view>(std::string_view());
    auto is_end_record = [&](std::uint64_t offset) {
      record64 = bytes_at(source, offset, zip::zip64_end_size, record_buffer);
      return record64 && get32(at(*record64, 0)) == zip::zip64_end_signature;
    };
    // Data prepended to the archive shifts every offset; the record right before the locator is
    // the ZIP64 end record whatever its stored offset says.
    if (zip64_end > limit - zip::zip64_end_size || !is_end_record(zip64_end)) {
      zip64_end = limit - zip::zip64_end_size;
      if (!is_end_record(zip64_end)) {
        if (!record64) return fail(record64.error());
        return invalid("Invalid ZIP64 end of central directory");
      }
    }
    count = get64(at(*record64, zip::zip64_end_field::entry_count));
    directory_size = get64(at(*record64, zip::zip64_end_field::directory_size));
    directory_offset = get64(at(*record64, zip::zip64_end_field::directory_offset));
    directory_end = zip64_end;
  }
  if (directory_size > directory_end) return invalid("Invalid central directory size");
  // Self-extracting and otherwise prefixed archives: trust where the directory must be.
  std::uint64_t shift = 0;
  std::uint64_t expected_offset = directory_end - directory_size;
  if (directory_offset != expected_offset) {
    if (directory_offset > expected_offset) return invalid("Invalid central directory offset");
    shift = expected_offset - directory_offset;
    directory_offset = expected_offset;
  }
  std::string directory_buffer;
  auto directory = bytes_at(source, directory_offset, static_cast<std::size_t>(directory_size),
                            directory_buffer);
  if (!directory) return fail(directory.error());

  std::vector<ZipEntry> entries;
  entries.reserve(std::min<std::uint64_t>(count, directory_size / zip::central_header_size));
  std::uint64_t position = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (directory_size - position < zip::central_header_size) {
      return invalid("Invalid central directory header");
    }
    const unsigned char* header = at(*directory, position);
    if (get32(header) != zip::central_header_signature) {
      return invalid("Invalid central directory header");
    }
    std::uint64_t name_length = get16(header + zip::central_field::name_length),
                  extra_length = get16(header + zip::central_field::extra_length),
                  comment_length = get16(header + zip::central_field::comment_length);
    std::uint64_t record_size =
        zip::central_header_size + name_length + extra_length + comment_length;
    if (directory_size - position < record_size) return invalid("Invalid central directory header");
    ZipEntry entry;
    entry.flags = get16(header + zip::central_field::flags);
    entry.method = get16(header + zip::central_field::method);
    entry.crc = get32(header + zip::central_field::crc);
    entry.compressed_size = get32(header + zip::central_field::compressed_size);
    entry.size = get32(header + zip::central_field::size);
    entry.header_offset = get32(header + zip::central_field::local_header_offset);
    auto raw_name = directory->substr(position + zip::central_header_size, name_length);
    auto extra = directory->substr(position + zip::central_header_size + name_length, extra_length);
    if (!apply_zip64(extra, entry, entry.size == zip::zip64_marker,
                     entry.compressed_size == zip::zip64_marker,
                     entry.header_offset == zip::zip64_marker)) {
      return invalid("Invalid ZIP64 extra field");
    }
    entry.name_has_nul = raw_name.find('\0') != std::string_view::npos;
    entry.name = decode_name(raw_name, entry.flags, extra);
    if (entry.header_offset > UINT64_MAX - shift) return invalid("Invalid local header offset");
    entry.header_offset += shift;
    entries.push_back(std::move(entry));
    position += record_size;
  }
  return entries;
}

Result<std::vector<ZipEntry>> read_directory(std::string_view bytes) {
  return read_directory(memory_source(bytes));
}

Result<void> read_entry(const ArchiveSource& source, const ZipEntry& entry, const Sink& sink,
                        Scratch* scratch) {
  if (entry.flags & zip::flag_encrypted) {
    return fail("unsupported Zip archive: Password required to decrypt file");
  }
  const std::uint64_t size = source.size;
  if (entry.header_offset > size || size - entry.header_offset < zip::local_header_size) {
    return fail("invalid Zip archive: Invalid local file header");
  }
  std::string header_buffer;
  auto header = bytes_at(source, entry.header_offset, zip::local_header_size, header_buffer);
  if (!header) return fail(header.error());
  if (get32(at(*header, 0)) != zip::local_header_signature) {
    return fail("invalid Zip archive: Invalid local file header");
  }
  std::uint64_t data_offset = entry.header_offset + zip::local_header_size +
                              get16(at(*header, zip::local_field::name_length)) +
                              get16(at(*header, zip::local_field::extra_length));
  if (data_offset > size || size - data_offset < entry.compressed_size) {
    return fail("invalid Zip archive: Entry data runs past the end of the archive");
  }
  std::uint64_t written = 0;
  std::uint32_t crc = 0;
  auto checked = [&](const unsigned char* data, std::size_t length) -> Result<void> {
    if (length > entry.size - written) {
      return fail("invalid Zip archive: Entry is larger than its declared size");
    }
    written += length;
    // A piece at a time, so the bytes the checksum has just read are still in the cache when they
    // are written.
    for (std::size_t done = 0; done < length;) {
      auto part = std::min(length - done, cached_piece_size);
      crc = crc32(crc, data + done, part);
      if (auto sunk = sink(data + done, part); !sunk) return sunk;
      done += part;
    }
    return {};
  };
  Result<void> decoded;
  bool stored = entry.method == zip::stored;
  if (source.read && (entry.compressed_size > whole_read_limit || stored) &&
      decodes_in_pieces(entry.method)) {
    std::string piece;
    std::uint64_t next = data_offset, left = entry.compressed_size;
    auto size = stored ? cached_piece_size : piece_size;
    decoded = decode_pieces(
        entry.method,
        [&]() -> Result<std::string_view> {
          auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
          auto bytes = bytes_at(source, next, length, piece);
          if (bytes) next += length, left -= length;
          return bytes;
        },
        checked);
  } else {
    Scratch local;
    auto& input = (scratch ? *scratch : local).input;
    auto data =
        bytes_at(source, data_offset, static_cast<std::size_t>(entry.compressed_size), input);
    if (!data) return fail(data.error());
    decoded = decode(entry.method, *data, entry.size, checked, scratch);
    // Only a method that cannot be fed in pieces is read whole past the limit; its bytes are not
    // kept for the next entry.
    if (input.capacity() > whole_read_limit) std::string().swap(input);
  }
  if (!decoded) return decoded;
  if (written != entry.size)
    return fail("invalid Zip archive: Entry is smaller than its declared size");
  if (crc != entry.crc) return fail("invalid Zip archive: Invalid checksum");
  return {};
}

Result<void> read_entry(std::string_view bytes, const ZipEntry& entry, const Sink& sink,
                        Scratch* scratch) {
  return read_entry(memory_source(bytes), entry, sink, scratch);
}

}  // namespace quindle::archive
