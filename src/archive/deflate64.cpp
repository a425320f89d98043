/*
 * Decodes a raw Deflate64 stream block by block and hands the bytes to a sink in large pieces.
 * Stored blocks are copied, and the others go through Huffman codes, fixed or sent with the block,
 * into the same loop. One buffer serves as both pending output and the window that matches copy
 * from, so a flush before the end must leave the last 64 KiB in place. Damaged data and a failing
 * sink both unwind by exception to run, which turns them into an error result.
 */
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "archive/codecs.h"

namespace quindle::archive {
namespace {

constexpr int max_bits = 15;
// Equals the largest distance a match can have: the last distance code gives 49153 plus 14 extra
// bits, at most 49153 + 16383 = 65536.
constexpr std::size_t window_size = 65536;
// Decoded bytes are handed on once this much is waiting beyond the window.
constexpr std::size_t flush_size = 256 * 1024;

// Indexed by length symbol minus 257. Symbol 265 is index 8, base 11 with one extra bit, so 11 or
// 12; symbol 285 is index 28, base 3 with 16 extra bits, so 3 to 65538.
constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> distance_base = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> distance_extra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Thrown to leave decoding from any depth, also when the sink fails; error_ tells the two cases
// apart.
struct Corrupt {};

// Canonical Huffman code decoded one bit at a time: Deflate64 is rare, so clarity wins over speed.
struct Huffman {
  // count holds how many codes have each length; symbol lists the coded symbols by length, then by
  // value. That is enough to decode without storing the codes.
  std::array<std::uint16_t, max_bits + 1> count{};
  std::array<std::uint16_t, 320> symbol{};
};

// Lengths {2, 1, 0, 2} give the symbol order 1, 0, 3 and the codes 0, 10 and 11; symbol 2 has
// none.
void build(Huffman& code, const std::uint8_t* lengths, int n) {
  code.count.fill(0);
  for (int i = 0; i < n; ++i) code.count[lengths[i]]++;
  // A code without symbols is accepted, as a block of literals alone needs no distances; decode
  // fails if it is used after all.
  if (code.count[0] == n) return;
  int left = 1;
  for (int len = 1; len <= max_bits; ++len) {
    left <<= 1;
    left -= code.count[len];
    // left is the number of codes still free at this length. Below zero, more codes are claimed
    // than exist. Some left over is allowed, and decode refuses those patterns when they turn up.
    if (left < 0) throw Corrupt{};
  }
  std::array<std::uint16_t, max_bits + 1> offsets{};
  for (int len = 1; len < max_bits; ++len) offsets[len + 1] = offsets[len] + code.count[len];
  for (int i = 0; i < n; ++i) {
    if (lengths[i] != 0) code.symbol[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
  }
}

class Inflater {
 public:
  Inflater(std::string_view data, const Sink& sink)
      : in_(reinterpret_cast<const unsigned char*>(data.data())), size_(data.size()), sink_(sink) {
    // The buffer is below window plus flush size before each step, and one step adds at most a
    // match of 65538 bytes, so it never has to grow.
    out_.reserve(window_size + flush_size + 65538);
  }

  Result<void> run() {
    try {
      bool last = false;
      while (!last) {
        last = bits(1) == 1;
        switch (bits(2)) {
          case 0:
            stored();
            break;
          case 1:
            fixed();
            break;
          case 2:
            dynamic();
            break;
          default:
            throw Corrupt{};
        }
        if (error_) return fail(*error_);
      }
      flush(0);
      if (error_) return fail(*error_);
    } catch (const Corrupt&) {
      // A sink's failure arrives here as Corrupt too, so its own error is looked for before the
      // data is blamed.
      if (error_) return fail(*error_);
      return fail("invalid Zip archive: Corrupt Deflate64 data");
    }
    return {};
  }

 private:
  // Takes bits from the lowest end of each byte: 0x05 gives bits(1) = 1, then bits(2) = 2, a last
  // block with its own codes. Fewer than 8 bits stay buffered between calls, and a need of 0 reads
  // nothing and gives 0.
  unsigned bits(int need) {
    std::uint32_t value = bit_buffer_;
    while (bit_count_ < need) {
      if (position_ >= size_) throw Corrupt{};
      value |= static_cast<std::uint32_t>(in_[position_++]) << bit_count_;
      bit_count_ += 8;
    }
    bit_buffer_ = value >> need;
    bit_count_ -= need;
    return value & ((1u << need) - 1);
  }

  // Huffman codes arrive highest bit first, hence one bit at a time. first is the lowest code of
  // the current length and index its place in symbol. With the codes 0, 10 and 11, the bits 1, 1
  // pass length 1, then reach value 3, first 2, index 1, and so symbol[2].
  int decode(const Huffman& code) {
    int value = 0, first = 0, index = 0;
    for (int len = 1; len <= max_bits; ++len) {
      value |= static_cast<int>(bits(1));
      int count = code.count[len];
      if (value - count < first) return code.symbol[index + (value - first)];
      index += count;
      first += count;
      first <<= 1;
      value <<= 1;
    }
    throw Corrupt{};
  }

  // Hands on everything but the last window, which later copies may still refer to.
  void flush(std::size_t keep) {
    if (out_.size() <= keep) return;
    std::size_t ready = out_.size() - keep;
    if (auto sent = sink_(out_.data(), ready); !sent) {
      error_ = sent.error();
      throw Corrupt{};
    }
    // Moves the kept window to the front; distances count back from the end, so they stay valid.
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(ready));
  }

  void stored() {
    // Stored data starts at a byte boundary. Less than one byte is buffered, so only padding is
    // dropped and position_ is already right.
    bit_buffer_ = 0;
    bit_count_ = 0;
    if (size_ - position_ < 4) throw Corrupt{};
    unsigned length = in_[position_] | in_[position_ + 1] << 8;
    unsigned check = in_[position_ + 2] | in_[position_ + 3] << 8;
    position_ += 4;
    // The second number must be the complement of the first: length 5 goes with 0xfffa.
    if (length != (~check & 0xffff)) throw Corrupt{};
    if (size_ - position_ < length) throw Corrupt{};
    out_.insert(out_.end(), in_ + position_, in_ + position_ + length);
    position_ += length;
    if (out_.size() >= window_size + flush_size) flush(window_size);
  }

  void codes(const Huffman& lengths, const Huffman& distances) {
    for (;;) {
      int symbol = decode(lengths);
      if (symbol < 256) {
        out_.push_back(static_cast<unsigned char>(symbol));
      } else if (symbol == 256) {
        return;
      } else {
        symbol -= 257;
        if (symbol >= 29) throw Corrupt{};
        std::size_t length = length_base[symbol] + bits(length_extra[symbol]);
        int distance_symbol = decode(distances);
        if (distance_symbol >= 32) throw Corrupt{};
        std::size_t distance =
            distance_base[distance_symbol] + bits(distance_extra[distance_symbol]);
        // Can fail only before the first flush, since from then on the buffer holds at least the
        // largest distance.
        if (distance > out_.size()) throw Corrupt{};
        std::size_t from = out_.size() - distance;
        // Goes byte by byte because a match may overlap its own output: after "ab", distance 2 and
        // length 5 append "ababa".
        for (std::size_t i = 0; i < length; ++i) out_.push_back(out_[from + i]);
      }
      if (out_.size() >= window_size + flush_size) flush(window_size);
    }
  }

  void fixed() {
    // Built at the first fixed block and kept for later ones in the same stream.
    if (!fixed_built_) {
      std::array<std::uint8_t, 288> lengths{};
      int symbol = 0;
      for (; symbol < 144; ++symbol) lengths[symbol] = 8;
      for (; symbol < 256; ++symbol) lengths[symbol] = 9;
      for (; symbol < 280; ++symbol) lengths[symbol] = 7;
      for (; symbol < 288; ++symbol) lengths[symbol] = 8;
      build(fixed_lengths_, lengths.data(), 288);
      std::array<std::uint8_t, 32> distances{};
      distances.fill(5);
      build(fixed_distances_, distances.data(), 32);
      fixed_built_ = true;
    }
    codes(fixed_lengths_, fixed_distances_);
  }

  void dynamic() {
    int literal_count = static_cast<int>(bits(5)) + 257;
    int distance_count = static_cast<int>(bits(5)) + 1;
    int code_count = static_cast<int>(bits(4)) + 4;
    if (literal_count > 286) throw Corrupt{};
    static constexpr std::array<std::uint8_t, 19> order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    // Literal and distance lengths are read as one row, because a repeat may run from the first
    // into the second. The first 19 places serve the code-length code before that; the row has at
    // least 258 entries, so all of them are overwritten.
    std::array<std::uint8_t, 320> lengths{};
    for (int i = 0; i < code_count; ++i) lengths[order[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman code_lengths;
    build(code_lengths, lengths.data(), 19);
    int total = literal_count + distance_count;
    for (int i = 0; i < total;) {
      int symbol = decode(code_lengths);
      if (symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      if (symbol == 16) {
        if (i == 0) throw Corrupt{};
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (symbol == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      if (i + repeat > total) throw Corrupt{};
      while (repeat-- > 0) lengths[i++] = value;
    }
    // Without a code for 256, the end of block, the loop in codes could never finish normally.
    if (lengths[256] == 0) throw Corrupt{};
    Huffman literals, distances;
    build(literals, lengths.data(), literal_count);
    build(distances, lengths.data() + literal_count, distance_count);
    codes(literals, distances);
  }

  const unsigned char* in_;
  std::size_t size_;
  std::size_t position_ = 0;
  std::uint32_t bit_buffer_ = 0;
  int bit_count_ = 0;
  // The sink and the input are borrowed, so both must last until run returns.
  const Sink& sink_;
  std::vector<unsigned char> out_;
  std::optional<Error> error_;
  bool fixed_built_ = false;
  Huffman fixed_lengths_, fixed_distances_;
};

}  // namespace

Result<void> inflate64(std::string_view data, const Sink& sink) {
  return Inflater(data, sink).run();
}

}  // namespace quindle::archive
