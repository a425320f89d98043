#pragma once

// Decoders for the compression methods an entry may use. Output goes to a sink in pieces, and no
// buffer grows with a size the archive declares beyond fixed bounds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quindle::archive {

// Receives decoded bytes in order; an error stops decoding and is passed on unchanged.
using Sink = std::function<Result<void>(const unsigned char* data, std::size_t size)>;

// Working memory reused from one entry to the next, so that each entry does not fault in fresh
// pages. Grows to at most whole_limit bytes.
struct Scratch {
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t capacity = 0;
  std::string input;  // an entry's compressed bytes read from a file, within fixed bounds
  // A Deflate entry up to this size decodes in one call into `buffer`; a larger one in pieces.
  std::uint64_t whole_limit = 32 * 1024 * 1024;
};

// Hands out an entry's compressed bytes in order, a piece at a time; an empty piece ends them.
using Pull = std::function<Result<std::string_view>()>;

// Whether decode_pieces takes entries of the method.
bool decodes_in_pieces(std::uint16_t method);

// Decodes a stored or Deflate entry whose compressed bytes come in pieces, with fixed-size
// buffers whatever the entry's size. Fails as decode does, or with pull's error.
Result<void> decode_pieces(std::uint16_t method, const Pull& pull, const Sink& sink);

// Decodes one entry's compressed bytes. `size` is the declared decoded size (a hint for buffers
// within fixed bounds). Fails with "unsupported Zip archive: Compression method not supported" or
// "invalid Zip archive: …" for damaged data.
Result<void> decode(std::uint16_t method, std::string_view data, std::uint64_t size,
                    const Sink& sink, Scratch* scratch = nullptr);

// Deflate64: Deflate with a 64 KiB window, 16 extra bits on length code 285 and distance codes 30
// and 31. Fails with "invalid Zip archive: Corrupt Deflate64 data".
Result<void> inflate64(std::string_view data, const Sink& sink);

}  // namespace quindle::archive
