#include "tool/io/deflate_pieces.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tool::io {

DeflateCompressor::DeflateCompressor(int level) : level_(level), c_(libdeflate_alloc_compressor(level)) {
  if (c_ == nullptr) throw std::bad_alloc();
}

void DeflateCompressor::Free::operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }

namespace {

// The bits of a deflate stream, least significant bit of each byte first;
// zeros beyond its end. Whole bytes are taken into a 64-bit buffer ahead of
// use, eight at a time where the stream has eight more.
class BitReader {
 public:
  BitReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  // The next n (at most 32) bits, not taken.
  std::uint32_t peek(int n) {
    if (count_ < n) refill();
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  }
  void skip(int n) {
    if (count_ < n) refill();
    bits_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(int n) {
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // To the next whole byte, then `bytes` bytes on.
  void skip_bytes_after_align(std::size_t bytes) {
    next_ = (position() + 7) / 8 + bytes;
    bits_ = 0;
    count_ = 0;
  }
  std::size_t position() const { return next_ * 8 - static_cast<std::size_t>(count_); }
  bool past_end() const { return position() > size_ * 8; }

 private:
  // At least 56 bits in the buffer. Bits above the count may already hold
  // the bytes that follow: adding those bytes again leaves them as they are.
  void refill() {
    if (next_ + 8 <= size_) {
      std::uint64_t word = 0;
      for (int i = 7; i >= 0; --i) word = word << 8 | data_[next_ + static_cast<std::size_t>(i)];  // one load
      bits_ |= word << count_;
      next_ += static_cast<std::size_t>(63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      const std::uint64_t byte = next_ < size_ ? data_[next_] : 0;
      bits_ |= byte << count_;
      ++next_;
      count_ += 8;
    }
  }

  const unsigned char* data_;
  std::size_t size_;
  std::uint64_t bits_ = 0;
  int count_ = 0;          // bits in the buffer
  std::size_t next_ = 0;   // the next byte to take into it
};

// What a symbol of a code is to a walk over a block: a literal byte (or a
// plain number, for the code of code lengths), the block's end, or a match's
// length or distance, whose extra bits follow its code.
enum Kind : std::uint32_t { kNone = 0, kPlain = 1, kEnd = 2, kMatch = 3 };
struct SymbolKind {
  Kind kind;
  int extra;  // the extra bits after the code
};
using KindOf = SymbolKind (*)(int symbol);

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

SymbolKind plain(int) { return {kPlain, 0}; }
SymbolKind literal_or_length(int s) {
  if (s < 256) return {kPlain, 0};
  if (s == 256) return {kEnd, 0};
  if (s < 286) return {kMatch, kLengthExtra[s - 257]};
  return {kNone, 0};
}
SymbolKind distance(int s) { return s < 30 ? SymbolKind{kMatch, kDistanceExtra[s]} : SymbolKind{kNone, 0}; }

// A canonical Huffman code, decoded through a table of its codes of up to
// kTableBits bits and, for longer ones, by counting. A decoded code is an
// entry: its symbol, its kind, the bits of its code, and those bits with
// the extra bits after it; 0 for bits that are no code.
class Huffman {
 public:
  static int symbol(std::uint32_t e) { return static_cast<int>(e & 0x1ff); }
  static int all_bits(std::uint32_t e) { return static_cast<int>(e >> 9 & 31); }
  static Kind kind(std::uint32_t e) { return static_cast<Kind>(e >> 14 & 3); }
  static int code_bits(std::uint32_t e) { return static_cast<int>(e >> 16 & 15); }

  // False for lengths that over-subscribe the code. An incomplete code is
  // allowed (deflate permits one with a single distance code).
  bool build(const std::uint8_t* lengths, int n, KindOf kind_of) {
    kind_of_ = kind_of;
    counts_.fill(0);
    for (int s = 0; s < n; ++s) ++counts_[lengths[s]];
    counts_[0] = 0;
    std::array<int, kMaxBits + 2> offsets{};
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = left * 2 - counts_[len];
      if (left < 0) return false;
      offsets[len + 1] = offsets[len] + counts_[len];
    }
    for (int s = 0; s < n; ++s)
      if (lengths[s] != 0) sorted_[static_cast<std::size_t>(offsets[lengths[s]]++)] = static_cast<std::uint16_t>(s);
    table_.fill(0);
    int code = 0, index = 0;
    for (int len = 1; len <= kTableBits; ++len) {
      for (int k = 0; k < counts_[len]; ++k, ++code, ++index) {
        int reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
        const std::uint32_t e = entry(sorted_[static_cast<std::size_t>(index)], len);
        for (int i = reversed; i < kTableSize; i += 1 << len) table_[static_cast<std::size_t>(i)] = e;
      }
      code <<= 1;
    }
    return true;
  }

  // The entry of the next code; its bits are not taken.
  std::uint32_t next(BitReader& in) const {
    const std::uint32_t e = table_[in.peek(kTableBits)];
    return e != 0 ? e : longer(in.peek(kMaxBits));
  }

 private:
  static constexpr int kMaxBits = 15;
  static constexpr int kTableBits = 11;
  static constexpr int kTableSize = 1 << kTableBits;

  std::uint32_t entry(int s, int len) const {
    const SymbolKind k = kind_of_(s);
    if (k.kind == kNone) return 0;
    return static_cast<std::uint32_t>(s) | static_cast<std::uint32_t>(len + k.extra) << 9 |
           static_cast<std::uint32_t>(k.kind) << 14 | static_cast<std::uint32_t>(len) << 16;
  }
  // A code longer than the table's, one bit at a time.
  std::uint32_t longer(std::uint32_t bits) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(bits >> (len - 1) & 1);
      const int count = counts_[static_cast<std::size_t>(len)];
      if (code - first < count) return entry(sorted_[static_cast<std::size_t>(index + code - first)], len);
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return 0;
  }

  KindOf kind_of_ = plain;
  std::array<int, kMaxBits + 1> counts_{};
  std::array<std::uint16_t, 288> sorted_{};
  std::array<std::uint32_t, kTableSize> table_{};
};

// Reads a dynamic block's code lengths and builds its two codes.
bool read_codes(BitReader& in, Huffman& literals, Huffman& distances) {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  const int nlit = static_cast<int>(in.take(5)) + 257;
  const int ndist = static_cast<int>(in.take(5)) + 1;
  const int ncode = static_cast<int>(in.take(4)) + 4;
  if (nlit > 286 || ndist > 30) return false;
  std::uint8_t code_lengths[19] = {};
  for (int i = 0; i < ncode; ++i) code_lengths[kOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  Huffman lengths_code;
  if (!lengths_code.build(code_lengths, 19, plain)) return false;
  std::uint8_t lengths[286 + 30] = {};
  for (int i = 0; i < nlit + ndist;) {
    const std::uint32_t e = lengths_code.next(in);
    if (e == 0) return false;
    in.skip(Huffman::code_bits(e));
    const int s = Huffman::symbol(e);
    if (s < 16) {
      lengths[i++] = static_cast<std::uint8_t>(s);
      continue;
    }
    std::uint8_t value = 0;
    int repeat = 0;
    if (s == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(in.take(2));
    } else {
      repeat = s == 17 ? 3 + static_cast<int>(in.take(3)) : 11 + static_cast<int>(in.take(7));
    }
    if (i + repeat > nlit + ndist) return false;
    std::fill(lengths + i, lengths + i + repeat, value);
    i += repeat;
  }
  return literals.build(lengths, nlit, literal_or_length) && distances.build(lengths + nlit, ndist, distance);
}

// Walks a block's symbols up to its end-of-block code.
bool skip_symbols(BitReader& in, const Huffman& literals, const Huffman& distances) {
  for (;;) {
    if (in.past_end()) return false;
    const std::uint32_t e = literals.next(in);
    if (e == 0) return false;
    in.skip(Huffman::all_bits(e));
    const Kind k = Huffman::kind(e);
    if (k == kPlain) continue;
    if (k == kEnd) return true;
    const std::uint32_t d = distances.next(in);
    if (d == 0) return false;
    in.skip(Huffman::all_bits(d));
  }
}

// Where the final block of the deflate stream in `data` starts and where the
// stream ends, in bits; false if it is no complete stream.
bool find_final_block(const unsigned char* data, std::size_t size, std::size_t& header, std::size_t& end) {
  BitReader in(data, size);
  Huffman literals, distances;
  for (;;) {
    header = in.position();
    const bool final = in.take(1) != 0;
    const std::uint32_t type = in.take(2);
    if (type == 0) {
      in.skip_bytes_after_align(0);
      const std::uint32_t length = in.take(16);
      if (in.take(16) != (~length & 0xffffu)) return false;
      in.skip_bytes_after_align(length);
    } else if (type == 1) {
      std::uint8_t lengths[288 + 30];
      std::fill(lengths, lengths + 144, std::uint8_t{8});
      std::fill(lengths + 144, lengths + 256, std::uint8_t{9});
      std::fill(lengths + 256, lengths + 280, std::uint8_t{7});
      std::fill(lengths + 280, lengths + 288, std::uint8_t{8});
      std::fill(lengths + 288, lengths + 318, std::uint8_t{5});
      if (!literals.build(lengths, 288, literal_or_length) || !distances.build(lengths + 288, 30, distance) ||
          !skip_symbols(in, literals, distances))
        return false;
    } else if (type == 2) {
      if (!read_codes(in, literals, distances) || !skip_symbols(in, literals, distances)) return false;
    } else {
      return false;
    }
    if (in.past_end()) return false;
    if (final) {
      end = in.position();
      return true;
    }
  }
}

// The empty stored block that ends a piece on a whole byte: its header's
// three zero bits, padding, then its length (0) and the length's complement.
constexpr unsigned char kStoredEmpty[4] = {0x00, 0x00, 0xff, 0xff};

}  // namespace

bool make_followable(std::vector<unsigned char>& stream) {
  std::size_t header = 0, end = 0;
  if (!find_final_block(stream.data(), stream.size(), header, end)) return false;
  stream[header >> 3] = static_cast<unsigned char>(stream[header >> 3] & ~(1u << (header & 7)));
  // The stored block's three header bits, all zero, then zeros to the byte's end.
  const std::size_t bytes = (end + 3 + 7) / 8;
  stream.resize(std::max(stream.size(), bytes));
  stream[end >> 3] = static_cast<unsigned char>(stream[end >> 3] & ((1u << (end & 7)) - 1));
  std::fill(stream.begin() + static_cast<std::ptrdiff_t>((end >> 3) + 1), stream.end(), 0);
  stream.resize(bytes);
  stream.insert(stream.end(), kStoredEmpty, kStoredEmpty + 4);
  return true;
}

void deflate_piece(const DeflateCompressor& c, const unsigned char* data, std::size_t size, bool last,
                   std::vector<unsigned char>& scratch, std::vector<unsigned char>& out) {
  scratch.resize(libdeflate_deflate_compress_bound(c.get(), size));
  const std::size_t written = libdeflate_deflate_compress(c.get(), data, size, scratch.data(), scratch.size());
  if (written == 0) throw std::runtime_error("the image could not be compressed");
  out.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(written));
  if (!last && !make_followable(out)) throw std::logic_error("a compressed piece could not be joined");
}

void zlib_piece(int level, const unsigned char* data, std::size_t size, bool last, std::vector<unsigned char>& out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) throw std::bad_alloc();
  int status = Z_OK;
  try {
    const std::size_t start = out.size(), bound = deflateBound(&z, static_cast<uLong>(size)) + 16;
    out.resize(start + bound);
    z.next_in = const_cast<unsigned char*>(data);
    z.next_out = out.data() + start;
    // Fed in pieces that zlib's 32-bit counts hold.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    std::size_t left_in = size, left_out = bound;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    do {
      const std::size_t in = std::min(left_in, kChunk), room = std::min(left_out, kChunk);
      z.avail_in = static_cast<uInt>(in);
      z.avail_out = static_cast<uInt>(room);
      status = deflate(&z, in == left_in ? flush : Z_NO_FLUSH);
      left_in -= in - z.avail_in;
      left_out -= room - z.avail_out;
    } while (status == Z_OK && (left_in > 0 || z.avail_out == 0));
    out.resize(out.size() - left_out);
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  deflateEnd(&z);
  if (status != (last ? Z_STREAM_END : Z_OK)) throw std::runtime_error("the image could not be compressed");
}

void zlib_header(int level, unsigned char out[2]) {
  const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = 0x7800u | flevel << 6;
  header += 31 - header % 31;
  out[0] = static_cast<unsigned char>(header >> 8);
  out[1] = static_cast<unsigned char>(header);
}

}  // namespace tool::io
