/*
 * Builds ZIP archives in memory. Each public entry function stores or compresses the content in
 * one go and hands the result to entry(), which adds the checksum and size. build_zip() writes the
 * entries as given, without checking them, so a test can alter fields in between. There are no
 * ZIP64 records: sizes and offsets must fit 32 bits, the entry count 16.
 */
#include "support/zip_builder.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace quindle::test {
namespace {

// Low byte first, as ZIP wants: 0x04034b50 through put32() becomes 50 4b 03 04. Bits above the low
// 16 are dropped.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8 & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::uint32_t crc_of(std::string_view content) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                            static_cast<uInt>(content.size())));
}

// content must be the uncompressed bytes, as readers check the CRC and size after unpacking.
RawEntry entry(std::string name, std::uint16_t method, std::string data, std::string_view content) {
  return {std::move(name), method, 0x0800, std::move(data), crc_of(content), content.size()};
}

}  // namespace

RawEntry stored_entry(std::string name, std::string_view content) {
  return entry(std::move(name), 0, std::string(content), content);
}

RawEntry deflate_entry(std::string name, std::string_view content) {
  z_stream stream{};
  // Negative window bits give bare Deflate data without the zlib header and trailer, which a ZIP
  // entry must not have.
  deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return entry(std::move(name), 8, std::move(out), content);
}

RawEntry zstd_entry(std::string name, std::string_view content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  auto size = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
  if (ZSTD_isError(size)) throw std::runtime_error("zstd failed");
  out.resize(size);
  return entry(std::move(name), 93, std::move(out), content);
}

RawEntry xz_entry(std::string name, std::string_view content) {
  std::string out(lzma_stream_buffer_bound(content.size()), '\0');
  std::size_t size = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const std::uint8_t*>(content.data()), content.size(),
                              reinterpret_cast<std::uint8_t*>(out.data()), &size,
                              out.size()) != LZMA_OK) {
    throw std::runtime_error("xz failed");
  }
  out.resize(size);
  return entry(std::move(name), 95, std::move(out), content);
}

std::string build_zip(const std::vector<RawEntry>& entries) {
  std::string out, directory;
  for (const auto& e : entries) {
    auto offset = static_cast<std::uint32_t>(out.size());
    // Both headers hold this same run of fields, from the flags to the extra field's length, so
    // one lambda writes each copy.
    auto fields = [&](std::string& to) {
      put16(to, e.flags);
      put16(to, e.method);
      // Time is the low half, date the high half: 0x0021 is 0 years after 1980, month 1 (1 << 5)
      // and day 1.
      put32(to, 0x00210000);  // 1980-01-01 00:00
      put32(to, e.crc);
      put32(to, static_cast<std::uint32_t>(e.data.size()));
      put32(to, static_cast<std::uint32_t>(e.size));
      put16(to, static_cast<std::uint32_t>(e.name.size()));
      put16(to, 0);
    };
    put32(out, 0x04034b50);
    put16(out, 20);
    fields(out);
    out += e.name;
    out += e.data;
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    fields(directory);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    // Where this entry's local header begins, noted before any of it was written.
    put32(directory, offset);
    directory += e.name;
  }
  auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  // Two 16-bit disk numbers in one go, both 0 for a single-file archive.
  put32(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace quindle::test
