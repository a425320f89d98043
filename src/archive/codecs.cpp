/*
 * Decodes a ZIP entry's compressed bytes and pushes the result to a sink. decode takes the whole
 * compressed entry and picks a decoder by method, while decode_pieces pulls the input step by step
 * for stored and Deflate entries. The streaming decoders share one loop shape: fill a fixed output
 * buffer, send what was produced, then look at the status, so bytes made by the final call still
 * reach the sink. A sink may therefore have received output before a failure is told. Nothing is
 * kept between calls but the Scratch a caller passes in.
 */
#include "archive/codecs.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <vector>

#include "archive/zip_format.h"

namespace quindle::archive {
namespace {

// Size of the streaming decoders' output buffer and of the pieces a stored entry is cut into.
constexpr std::size_t chunk_size = 64 * 1024;
// Deflate cannot expand more than this per input byte, so a declared size beyond it is a lie.
constexpr std::uint64_t deflate_max_ratio = 1032;
// Dictionary and window memory an LZMA, XZ or Zstandard entry may claim.
constexpr std::uint64_t decoder_memory_limit = 256 * 1024 * 1024;

Result<void> corrupt(const char* codec) {
  return fail(std::string("invalid Zip archive: Corrupt ") + codec + " data");
}

struct LibdeflateFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Decodes in one call into a buffer of the declared size, so the caller must have bounded size
// first. The sink gets a single piece of the length really produced, which may be shorter than
// size.
Result<void> inflate_whole(std::string_view data, std::uint64_t size, const Sink& sink,
                           Scratch& scratch) {
  std::unique_ptr<libdeflate_decompressor, LibdeflateFree> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return fail("i/o error: Out of memory");
  // A buffer that is big enough is kept: after a 5 MB entry, one of 2 MB reuses it and one of 8 MB
  // replaces it. The null test matters for a declared size of 0, which would otherwise pass with
  // no buffer at all.
  if (scratch.capacity < size || !scratch.buffer) {
    // Left uninitialised: only the bytes the decoder writes are touched.
    scratch.buffer.reset(new (std::nothrow) unsigned char[size + 1]);
    // The old buffer is gone by now, so a failed allocation must record 0, or the next entry would
    // count on room that does not exist.
    scratch.capacity = scratch.buffer ? size : 0;
    if (!scratch.buffer) return fail("i/o error: Out of memory");
  }
  auto buffer = scratch.buffer.get();
  std::size_t produced = 0;
  auto status = libdeflate_deflate_decompress(decompressor.get(), data.data(), data.size(), buffer,
                                              size, &produced);
  if (status == LIBDEFLATE_INSUFFICIENT_SPACE) {
    return fail("invalid Zip archive: Entry is larger than its declared size");
  }
  if (status != LIBDEFLATE_SUCCESS) return corrupt("Deflate");
  return sink(buffer, produced);
}

struct ZlibEnd {
  // zlib's internal state hangs off the struct, so it has to be freed before the struct itself.
  void operator()(z_stream* s) const {
    inflateEnd(s);
    delete s;
  }
};

Result<void> inflate_pieces(const Pull& pull, const Sink& sink) {
  std::unique_ptr<z_stream, ZlibEnd> stream(new z_stream{});
  // Negative window bits select raw Deflate with a 32 KiB window, because ZIP entries carry no
  // zlib header or trailer.
  if (inflateInit2(stream.get(), -15) != Z_OK) {
    stream.release();
    return fail("i/o error: Out of memory");
  }
  auto out = std::make_unique_for_overwrite<unsigned char[]>(chunk_size);
  bool ended = false;  // pull has given its last piece
  for (;;) {
    // next_in points straight into the piece, so its bytes must stay valid until the next pull,
    // which comes only once they are used up.
    if (stream->avail_in == 0 && !ended) {
      auto piece = pull();
      if (!piece) return fail(piece.error());
      ended = piece->empty();
      stream->next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(piece->data()));
      stream->avail_in = static_cast<uInt>(piece->size());
    }
    stream->next_out = out.get();
    stream->avail_out = static_cast<uInt>(chunk_size);
    int status = inflate(stream.get(), Z_NO_FLUSH);
    std::size_t produced = chunk_size - stream->avail_out;
    if (produced > 0) {
      if (auto sent = sink(out.get(), produced); !sent) return sent;
    }
    if (status == Z_STREAM_END) return {};
    // Z_BUF_ERROR only means that no progress was possible. It is fatal when the input has ended,
    // as the stream was then cut short; otherwise the loop goes round for another piece.
    if (status == Z_BUF_ERROR && stream->avail_in == 0 && ended) return corrupt("Deflate");
    if (status != Z_OK && status != Z_BUF_ERROR) return corrupt("Deflate");
  }
}

// Hands out bytes held in memory in pieces that fit the decoders' 32-bit counts.
Pull pieces_of(std::string_view data) {
  // The lambda shortens its own copy of the view, so it walks the data once; when nothing is left,
  // substr gives the empty piece that ends the input.
  return [data]() mutable -> Result<std::string_view> {
    auto piece = data.substr(0, std::size_t{1} << 30);
    data.remove_prefix(piece.size());
    return piece;
  };
}

Result<void> inflate(std::string_view data, std::uint64_t size, const Sink& sink,
                     Scratch* scratch) {
  Scratch local;
  auto& whole = scratch ? *scratch : local;
  // The one-call path needs a size that is both within the scratch limit and reachable from the
  // input. For example, 100 compressed bytes allow at most 100 * 1032 + 1024 = 104224 declared
  // bytes; a larger claim goes to the streaming path, which allocates nothing by size.
  if (size <= whole.whole_limit && size <= data.size() * deflate_max_ratio + 1024) {
    return inflate_whole(data, size, sink, whole);
  }
  return inflate_pieces(pieces_of(data), sink);
}

struct BzipEnd {
  void operator()(bz_stream* s) const {
    BZ2_bzDecompressEnd(s);
    delete s;
  }
};

Result<void> bunzip(std::string_view data, const Sink& sink) {
  std::unique_ptr<bz_stream, BzipEnd> stream(new bz_stream{});
  if (BZ2_bzDecompressInit(stream.get(), 0, 0) != BZ_OK) {
    stream.release();
    return fail("i/o error: Out of memory");
  }
  auto out = std::make_unique_for_overwrite<char[]>(chunk_size);
  auto next = data.data();
  std::size_t left = data.size();
  for (;;) {
    if (stream->avail_in == 0 && left > 0) {
      // avail_in is a 32-bit count, so larger input is handed over 1 GiB at a time.
      auto take = std::min<std::size_t>(left, 1u << 30);
      stream->next_in = const_cast<char*>(next);
      stream->avail_in = static_cast<unsigned>(take);
      next += take;
      left -= take;
    }
    stream->next_out = out.get();
    stream->avail_out = static_cast<unsigned>(chunk_size);
    int status = BZ2_bzDecompress(stream.get());
    std::size_t produced = chunk_size - stream->avail_out;
    if (produced > 0) {
      auto sent = sink(reinterpret_cast<unsigned char*>(out.get()), produced);
      if (!sent) return sent;
    }
    if (status == BZ_STREAM_END) return {};
    if (status != BZ_OK) return corrupt("bzip2");
    // bzip2 answers BZ_OK even when it is starved of input. No input left and no output made means
    // a truncated stream, and without this test the loop would never end.
    if (stream->avail_in == 0 && left == 0 && produced == 0) return corrupt("bzip2");
  }
}

struct LzmaEnd {
  void operator()(lzma_stream* s) const {
    lzma_end(s);
    delete s;
  }
};

// Drives an already initialised liblzma decoder, raw LZMA or XZ, to its end marker or known size.
// The whole input is set at once, since avail_in is wide enough, which is why each call may say
// LZMA_FINISH.
Result<void> run_lzma(lzma_stream* stream, std::string_view data, const char* codec,
                      const Sink& sink) {
  auto out = std::make_unique_for_overwrite<unsigned char[]>(chunk_size);
  stream->next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  stream->avail_in = data.size();
  for (;;) {
    stream->next_out = out.get();
    stream->avail_out = chunk_size;
    lzma_ret status = lzma_code(stream, LZMA_FINISH);
    std::size_t produced = chunk_size - stream->avail_out;
    if (produced > 0) {
      if (auto sent = sink(out.get(), produced); !sent) return sent;
    }
    if (status == LZMA_STREAM_END) return {};
    if (status != LZMA_OK) return corrupt(codec);
    if (stream->avail_in == 0 && produced == 0) return corrupt(codec);
  }
}

// ZIP's LZMA entries start with a 2-byte version, a 2-byte property size and the 5-byte LZMA1
// properties; the raw stream follows, with or without an end marker (flag bit 1).
Result<void> unlzma(std::string_view data, std::uint64_t size, const Sink& sink) {
  // Nine bytes are the 2 + 2 + 5 of the header, so the reads below stay inside the data.
  if (data.size() < 9) return corrupt("LZMA");
  auto header = reinterpret_cast<const unsigned char*>(data.data());
  std::uint16_t properties_size = zip::get16(header + 2);
  if (properties_size != 5) return corrupt("LZMA");
  // liblzma finds the end of a filter list by the LZMA_VLI_UNKNOWN entry.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, header + 4, 5) != LZMA_OK) {
    return corrupt("LZMA");
  }
  // With a null allocator liblzma allocates the options with malloc, so they are released with
  // free.
  std::unique_ptr<lzma_options_lzma, void (*)(void*)> options(
      static_cast<lzma_options_lzma*>(filters[0].options), free);
  // The declared size bounds the output whether or not an end marker follows it, and the window
  // never needs to exceed it, so a hostile dictionary size costs nothing.
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // The 64-bit size is passed as two halves: 5 GiB gives high 1 and low 1073741824.
  options->ext_size_low = static_cast<std::uint32_t>(size);
  options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
  // A 1 MiB entry that claims a 1 GiB dictionary gets a 1 MiB window, and a 100-byte entry gets at
  // most 4096.
  options->dict_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(size, 4096)));
  // Measured after the dictionary is cut down, so an entry is refused for what it would really
  // use.
  if (lzma_raw_decoder_memusage(filters) > decoder_memory_limit) return corrupt("LZMA");
  std::unique_ptr<lzma_stream, LzmaEnd> stream(new lzma_stream(LZMA_STREAM_INIT));
  if (lzma_raw_decoder(stream.get(), filters) != LZMA_OK) return corrupt("LZMA");
  return run_lzma(stream.get(), data.substr(9), "LZMA", sink);
}

Result<void> unxz(std::string_view data, const Sink& sink) {
  std::unique_ptr<lzma_stream, LzmaEnd> stream(new lzma_stream(LZMA_STREAM_INIT));
  // A dictionary beyond the memory limit is not noticed here but by lzma_code later, so run_lzma
  // reports it as corrupt data.
  if (lzma_stream_decoder(stream.get(), decoder_memory_limit, 0) != LZMA_OK) {
    return fail("i/o error: Out of memory");
  }
  return run_lzma(stream.get(), data, "XZ", sink);
}

struct ZstdFree {
  void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
};

Result<void> unzstd(std::string_view data, const Sink& sink) {
  std::unique_ptr<ZSTD_DStream, ZstdFree> stream(ZSTD_createDStream());
  if (!stream) return fail("i/o error: Out of memory");
  // The window is a power of two; the limit's own logarithm lets exactly 256 MiB through.
  ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax,
                         static_cast<int>(std::bit_width(decoder_memory_limit) - 1));
  auto out = std::make_unique_for_overwrite<unsigned char[]>(chunk_size);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  // Starts at nonzero so that empty input enters the loop and is found corrupt instead of passing
  // as an empty entry.
  std::size_t last = 1;
  // A result of 0 means a frame is complete and flushed; with input remaining, the loop goes on to
  // the next frame.
  while (in.pos < in.size || last != 0) {
    ZSTD_outBuffer buffer{out.get(), chunk_size, 0};
    last = ZSTD_decompressStream(stream.get(), &buffer, &in);
    if (ZSTD_isError(last)) return corrupt("Zstandard");
    if (buffer.pos > 0) {
      if (auto sent = sink(out.get(), buffer.pos); !sent) return sent;
    }
    // A frame cut short stalls here: no input left, no output made, frame not done.
    if (in.pos == in.size && buffer.pos < buffer.size && last != 0) return corrupt("Zstandard");
  }
  return {};
}

}  // namespace

bool decodes_in_pieces(std::uint16_t method) {
  return method == zip::stored || method == zip::deflate;
}

// Any method other than Deflate is copied through as stored, so callers must ask decodes_in_pieces
// first.
Result<void> decode_pieces(std::uint16_t method, const Pull& pull, const Sink& sink) {
  if (method == zip::deflate) return inflate_pieces(pull, sink);
  for (;;) {
    auto piece = pull();
    if (!piece) return fail(piece.error());
    if (piece->empty()) return {};
    auto sent = sink(reinterpret_cast<const unsigned char*>(piece->data()), piece->size());
    if (!sent) return sent;
  }
}

// Only Deflate and LZMA use size; for the other methods the data alone decides how much the sink
// receives. Without a scratch, a Deflate entry works with a temporary one.
Result<void> decode(std::uint16_t method, std::string_view data, std::uint64_t size,
                    const Sink& sink, Scratch* scratch) {
  switch (method) {
    case zip::stored:
      for (std::size_t at = 0; at < data.size(); at += chunk_size) {
        auto piece = data.substr(at, chunk_size);
        auto sent = sink(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        if (!sent) return sent;
      }
      return {};
    case zip::deflate:
      return inflate(data, size, sink, scratch);
    case zip::deflate64:
      return inflate64(data, sink);
    case zip::bzip2:
      return bunzip(data, sink);
    case zip::lzma:
      return unlzma(data, size, sink);
    case zip::zstd:
      return unzstd(data, sink);
    case zip::xz:
      return unxz(data, sink);
    default:
      return fail("unsupported Zip archive: Compression method not supported");
  }
}

}  // namespace quindle::archive
