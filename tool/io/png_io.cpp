// PNG, read through libpng and written by the encoder at the end of this
// file. libpng reports errors by a long jump: every call that may jump runs
// inside png_run, in a function that holds no object with a destructor, so
// the jump skips nothing that needed cleaning up.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "tool/io/deflate_pieces.h"
#include "tool/io/exif.h"
#include "tool/io/formats.h"
#include "tool/io/image_io.h"

namespace tool::io {
namespace {

// The state shared with libpng's callbacks.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "";
};

void on_error(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text);
  png_longjmp(png, 1);
}

// Any warning is damage or a limit reached: reading stops at once.
void on_warning(png_structp png, png_const_charp text) { on_error(png, text); }

// Runs `step` with the long jump of libpng's errors landing here; false
// when libpng reported an error (its text is in state.message).
template <class Step>
bool png_run(PngState& state, Step step) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  step();
  return true;
}

struct ReadHandles {
  PngState state;
  ~ReadHandles() { png_destroy_read_struct(&state.png, &state.info, nullptr); }
};

// The header and the transformations to the stored channels that a PNG
// reader hands out: palettes and low bit depths as 8-bit, transparency
// chunks as an alpha channel, 16-bit samples in the machine's order.
// Reads from the file; a file that ends early is an error of its own.
void read_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) != length) png_error(png, "the file is truncated: it ends before its image does");
}

void read_header(PngState& s, const Source& src) {
  png_set_read_fn(s.png, src.file(), read_bytes);
  // The size check below is ours; these keep libpng's own allocations for
  // ancillary chunks within what such a file can hold.
  png_set_user_limits(s.png, 0x7fffffffL, 0x7fffffffL);
  png_set_chunk_cache_max(s.png, 1000);
  png_set_chunk_malloc_max(s.png, static_cast<png_alloc_size_t>(std::min<std::uint64_t>(src.size() * kDeflateMaxRatio, 64u << 20)));
  // Well-known profiles that libpng reports as "incorrect" are not damage.
  png_set_option(s.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_read_info(s.png, s.info);
  const int colour = png_get_color_type(s.png, s.info);
  const int bits = png_get_bit_depth(s.png, s.info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (colour == PNG_COLOR_TYPE_GRAY && bits < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
  if (bits == 16) png_set_swap(s.png);
}

// The chunks after the signature up to IEND, each of them within the file
// and matching its CRC: walked by their lengths, nothing decoded. A CRC
// catches a zeroed, cut or junk block anywhere in a chunk.
void check_chunks_to_end(const Source& src) {
  std::FILE* f = src.file();
  if (std::fseek(f, 8, SEEK_SET) != 0) throw src.fail("damaged PNG file: cannot be read");
  std::vector<unsigned char> piece(std::size_t{1} << 16);
  std::uint64_t at = 8;
  for (;;) {
    unsigned char head[8];
    if (std::fread(head, 1, 8, f) != 8) throw src.fail("damaged PNG file: it ends before its last chunk (IEND)");
    const std::uint64_t length = static_cast<std::uint64_t>(head[0]) << 24 | static_cast<std::uint64_t>(head[1]) << 16 |
                                 static_cast<std::uint64_t>(head[2]) << 8 | head[3];
    const std::uint64_t end = at + 8 + length + 4;  // with its CRC
    if (end > src.size()) throw src.fail("damaged PNG file: it ends inside a chunk (truncated)");
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    for (std::uint64_t left = length; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      if (std::fread(piece.data(), 1, n, f) != n) throw src.fail("damaged PNG file: cannot be read");
      crc = libdeflate_crc32(crc, piece.data(), n);
      left -= n;
    }
    unsigned char stored[4];
    if (std::fread(stored, 1, 4, f) != 4) throw src.fail("damaged PNG file: cannot be read");
    const std::uint32_t expected = static_cast<std::uint32_t>(stored[0]) << 24 |
                                   static_cast<std::uint32_t>(stored[1]) << 16 |
                                   static_cast<std::uint32_t>(stored[2]) << 8 | stored[3];
    if (crc != expected)
      throw src.fail("damaged PNG file: the chunk at byte " + std::to_string(at) + " does not match its CRC");
    if (std::memcmp(head + 4, "IEND", 4) == 0) return;
    at = end;
  }
}

// The colour and text chunks of a file read whole, as stored
// (ImageMeta::png_chunks).
std::vector<PngChunk> kept_chunks(const Source& src) {
  std::vector<PngChunk> kept;
  std::FILE* f = src.file();
  std::uint64_t at = 8;
  for (;;) {
    unsigned char head[8];
    if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) return kept;
    const std::uint32_t length = static_cast<std::uint32_t>(head[0]) << 24 | static_cast<std::uint32_t>(head[1]) << 16 |
                                 static_cast<std::uint32_t>(head[2]) << 8 | head[3];
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "IEND" || at + 12 + length > src.size()) return kept;
    if (type == "gAMA" || type == "cHRM" || type == "sRGB" || type == "tEXt" || type == "zTXt" || type == "iTXt") {
      PngChunk c{type, std::vector<unsigned char>(length)};
      if (std::fread(c.data.data(), 1, length, f) != length) return kept;
      kept.push_back(std::move(c));
    }
    at += 12 + static_cast<std::uint64_t>(length);
  }
}

// What the reader hands on: the header, as the transformations of
// read_header deliver the rows, and the ICC profile.
Decoded describe(const PngState& s) {
  Decoded d;
  d.info.width = static_cast<int>(png_get_image_width(s.png, s.info));
  d.info.height = static_cast<int>(png_get_image_height(s.png, s.info));
  d.info.channels = png_get_channels(s.png, s.info);
  const bool sixteen = png_get_bit_depth(s.png, s.info) == 16;
  d.sample = sixteen ? Sample::u16 : Sample::u8;
  d.info.depth = sixteen ? 16 : 8;
  d.map = map_channels(d.info.channels, -1);
  d.info.premultiplied = false;  // PNG colour is always straight
  png_charp profile_name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_size = 0;
  if (png_get_iCCP(s.png, s.info, &profile_name, &compression, &profile, &profile_size) != 0 && profile != nullptr)
    d.meta.icc_profile.assign(profile, profile + profile_size);
  png_uint_32 res_x = 0, res_y = 0;
  int res_unit = PNG_RESOLUTION_UNKNOWN;
  if (png_get_pHYs(s.png, s.info, &res_x, &res_y, &res_unit) != 0 && res_x > 0 && res_y > 0) {
    const bool metre = res_unit == PNG_RESOLUTION_METER;
    d.meta.resolution = Resolution{res_x / (metre ? 100.0 : 1.0), res_y / (metre ? 100.0 : 1.0),
                                   metre ? Resolution::centimetre : Resolution::none};
  }
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s.png, s.info, &exif_size, &exif) != 0 && exif != nullptr) {
    const int o = exif_orientation(exif, exif_size);
    if (o != 0) d.meta.orientation = o;
  }
  return d;
}

// The rows into the sink; false when libpng reported an error.
bool read_rows(PngState& s, const Decoded& d, int passes, RowSink& sink) {
  const std::size_t rows = static_cast<std::size_t>(d.info.height);
  if (passes > 1) {
    // An interlaced image fills every row in each pass: it is held whole,
    // within the bound that the header's check gives it.
    unsigned char* image = sink.band(rows);
    std::vector<png_bytep> pointers(rows);
    for (std::size_t y = 0; y < rows; ++y) pointers[y] = image + y * d.row_bytes();
    if (!png_run(s, [&] { png_read_image(s.png, pointers.data()); })) return false;
    sink.put(0, rows);
    return true;
  }
  // Each row goes into the image as it arrives.
  unsigned char* row = sink.band(1);
  for (std::size_t y = 0; y < rows; ++y) {
    if (!png_run(s, [&] { png_read_row(s.png, row, nullptr); })) return false;
    sink.put(y, 1);
  }
  return true;
}

}  // namespace

Decoded read_png(const Source& src, const ReadLimits& limits, Want want, RowSink* sink) {
  ReadHandles h;
  PngState& s = h.state;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
  if (s.png == nullptr) throw std::bad_alloc();
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) throw std::bad_alloc();
  auto damaged = [&] { return src.fail(std::string("damaged PNG file: ") + s.message); };

  if (!png_run(s, [&] { read_header(s, src); })) throw damaged();
  // The claim is checked before libpng makes its row buffers: on the file's
  // own layout, where each row is stored with one filter byte in front,
  // then deflated.
  const png_uint_32 width = png_get_image_width(s.png, s.info), height = png_get_image_height(s.png, s.info);
  check_claim(src, width, height, limits);
  const std::uint64_t stored_row =
      (product(width, png_get_channels(s.png, s.info), png_get_bit_depth(s.png, s.info)) + 7) / 8 + 1;
  check_bytes(src, width, height, product(stored_row, height), kDeflateMaxRatio);

  int passes = 1;
  if (!png_run(s, [&] {
        passes = png_set_interlace_handling(s.png);
        png_read_update_info(s.png, s.info);
      }))
    throw damaged();
  const Decoded d = describe(s);
  if (want == Want::header) return d;
  if (want == Want::verified) {  // the CRCs cover every byte
    check_chunks_to_end(src);
    return d;
  }

  sink->start(d);
  if (!read_rows(s, d, passes, *sink)) throw damaged();
  if (!png_run(s, [&] { png_read_end(s.png, nullptr); })) throw damaged();
  Decoded kept = d;  // libpng has checked every chunk's CRC by now
  kept.meta.png_chunks = kept_chunks(src);
  return kept;
}

// Writing is our own: the chunks around the image are a few bytes each, the
// rows are filtered as libpng filters them, in vector code, and 8-bit images
// are compressed by libdeflate, in about half of zlib's time.
namespace {

void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  out.insert(out.end(), b, b + 4);
}

// A chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size != 0) out.insert(out.end(), data, data + size);
  put_u32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// The libdeflate level that stands for zlib's `level` (0 to 9).
int deflate_level(int level) { return level == 0 ? 0 : level + 1; }

// `data` as a zlib stream, into `out`, at zlib's `level` (0 to 9). libdeflate at one
// level above gives files no larger than zlib's at that level, in about half
// the time, for bytes; for the filtered rows of 16-bit images zlib's strategy
// for filtered data (as libpng uses it) does better than any libdeflate level
// of like speed, so those keep zlib.
void compress(const unsigned char* data, std::size_t size, int level, bool sixteen, std::vector<unsigned char>& out) {
  level = std::clamp(level, 0, 9);
  if (!sixteen) {
    const DeflateCompressor c(deflate_level(level));
    out.resize(libdeflate_zlib_compress_bound(c.get(), size));
    const std::size_t written = libdeflate_zlib_compress(c.get(), data, size, out.data(), out.size());
    if (written == 0) throw std::runtime_error("the image could not be compressed");
    out.resize(written);
    return;
  }
  // The stream zlib makes: its header, the deflate stream, the data's Adler-32.
  out.resize(2);
  zlib_header(level, out.data());
  zlib_piece(level, data, size, true, out);
  put_u32(out, libdeflate_adler32(1, data, size));
}

inline int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

inline std::uint32_t magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Bytes start .. end-1 of a row (start >= bpp) through the five filters,
// adding each filter's magnitudes to sums[]: one loop, with no test of the
// row's start, which the compiler turns into vector code.
void filter_block(const unsigned char* __restrict row, const unsigned char* __restrict prior, std::size_t start,
                  std::size_t end, std::size_t bpp, unsigned char* __restrict o0, unsigned char* __restrict o1,
                  unsigned char* __restrict o2, unsigned char* __restrict o3, unsigned char* __restrict o4,
                  std::uint64_t sums[5]) {
  std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  for (std::size_t i = start; i < end; ++i) {
    const std::int16_t x = row[i], a = row[i - bpp], b = prior[i], c = prior[i - bpp];
    const std::int16_t pa = static_cast<std::int16_t>(std::abs(b - c));
    const std::int16_t pb = static_cast<std::int16_t>(std::abs(a - c));
    const std::int16_t pc = static_cast<std::int16_t>(std::abs(a + b - c - c));
    std::int16_t pred = pb <= pc ? b : c;
    pred = pa <= pb && pa <= pc ? a : pred;
    const std::uint8_t f0 = static_cast<std::uint8_t>(x);
    const std::uint8_t f1 = static_cast<std::uint8_t>(x - a);
    const std::uint8_t f2 = static_cast<std::uint8_t>(x - b);
    const std::uint8_t f3 = static_cast<std::uint8_t>(x - ((a + b) >> 1));
    const std::uint8_t f4 = static_cast<std::uint8_t>(x - pred);
    o0[i] = f0;
    o1[i] = f1;
    o2[i] = f2;
    o3[i] = f3;
    o4[i] = f4;
    s0 += magnitude(f0);
    s1 += magnitude(f1);
    s2 += magnitude(f2);
    s3 += magnitude(f3);
    s4 += magnitude(f4);
  }
  sums[0] += s0;
  sums[1] += s1;
  sums[2] += s2;
  sums[3] += s3;
  sums[4] += s4;
}

// The five filters of one row (`prior` the row above, zeros for the first),
// each into its own row; `bpp` bytes per pixel. Returns the filter whose
// bytes, read as signed, have the smallest sum of magnitudes (the heuristic
// that libpng uses too; ties go to the lower type).
int filter_row(const unsigned char* row, const unsigned char* prior, std::size_t n, std::size_t bpp,
               unsigned char* const out[5]) {
  std::uint64_t sums[5] = {0, 0, 0, 0, 0};
  auto one = [&](std::size_t i, int a, int b, int c) {
    const int x = row[i];
    const unsigned char f[5] = {static_cast<unsigned char>(x), static_cast<unsigned char>(x - a),
                                static_cast<unsigned char>(x - b), static_cast<unsigned char>(x - ((a + b) >> 1)),
                                static_cast<unsigned char>(x - paeth(a, b, c))};
    for (int k = 0; k < 5; ++k) {
      out[k][i] = f[k];
      sums[k] += magnitude(f[k]);
    }
  };
  const std::size_t first = std::min(bpp, n);
  for (std::size_t i = 0; i < first; ++i) one(i, 0, prior[i], 0);
  // The rest with no test of the row's start, in blocks whose sums fit in
  // 32 bits.
  constexpr std::size_t kBlock = 1 << 20;
  for (std::size_t start = first; start < n; start += kBlock) {
    filter_block(row, prior, start, std::min(n, start + kBlock), bpp, out[0], out[1], out[2], out[3], out[4], sums);
  }
  int best = 0;
  for (int k = 1; k < 5; ++k) {
    if (sums[k] < sums[best]) best = k;
  }
  return best;
}

// What one thread uses to filter and compress rows, kept from piece to
// piece and from image to image.
struct RowBuffers {
  std::vector<unsigned char> rows;      // the row above and this one, as the file stores them
  std::vector<unsigned char> trials;    // zeros (the row above the first), then the five filtered rows
  std::vector<unsigned char> filtered;  // the filtered rows, each after the type of its filter
  std::vector<unsigned char> scratch;   // the compressor's output
  std::unique_ptr<DeflateCompressor> compressor;
};

// Row y as the file stores it (16-bit samples big-endian) into `row`.
void stored_row(const PixelRows& p, int y, unsigned char* row) {
  p.fill(y, 1, row);
  if (p.sample == Sample::u8) return;
  for (std::size_t i = 0; i < p.row_bytes(); i += 2) {
    std::uint16_t v;
    std::memcpy(&v, row + i, 2);
    row[i] = static_cast<unsigned char>(v >> 8);
    row[i + 1] = static_cast<unsigned char>(v);
  }
}

// Rows first .. end-1, filtered, into b.filtered (the row above `first`
// read again for the filters).
void filter_rows(const PixelRows& p, int first, int end, RowBuffers& b) {
  const std::size_t bpp = p.sample != Sample::u8 ? 8 : 4;
  const std::size_t row_bytes = p.row_bytes();
  b.rows.resize(2 * row_bytes);
  b.trials.assign(row_bytes * 6, 0);
  b.filtered.resize((row_bytes + 1) * static_cast<std::size_t>(end - first));
  const unsigned char* prior = b.trials.data();
  if (first > 0) {
    stored_row(p, first - 1, b.rows.data() + static_cast<std::size_t>((first - 1) % 2) * row_bytes);
    prior = b.rows.data() + static_cast<std::size_t>((first - 1) % 2) * row_bytes;
  }
  unsigned char* trial[5];
  for (int f = 0; f < 5; ++f) trial[f] = b.trials.data() + row_bytes * static_cast<std::size_t>(f + 1);
  for (int y = first; y < end; ++y) {
    unsigned char* row = b.rows.data() + static_cast<std::size_t>(y % 2) * row_bytes;
    stored_row(p, y, row);
    const int f = filter_row(row, prior, row_bytes, bpp, trial);
    unsigned char* out = b.filtered.data() + static_cast<std::size_t>(y - first) * (row_bytes + 1);
    out[0] = static_cast<unsigned char>(f);
    std::memcpy(out + 1, trial[f], row_bytes);
    prior = row;  // kept until the next but one row is made
  }
}

// The Adler-32 of a piece's filtered rows, and their bytes.
struct PieceSum {
  std::uint32_t adler = 0;
  std::size_t bytes = 0;
};

// The encoder's buffers: one set of row buffers for each thread that
// encodes, each piece's deflate stream with the Adler-32 of its data, and
// the image's zlib stream.
struct EncodeBuffers {
  std::vector<RowBuffers> threads;
  std::vector<std::vector<unsigned char>> pieces;
  std::vector<PieceSum> sums;
  std::vector<unsigned char> image;
};

// Buffers kept from image to image for every thread that encodes, so that a
// batch's frames are encoded in memory touched before. dirblur render
// encodes a frame while the next one renders, on another thread: buffers
// kept by each thread would hold one set more than the encodes meant to run
// at once. A set is made when every kept one is in use, up to the limit;
// beyond it an encode waits for a set. Made once and never destroyed, so
// that an encode at the program's end still finds it.
class BufferShelf {
 public:
  static BufferShelf& get() {
    static BufferShelf* shelf = new BufferShelf();
    return *shelf;
  }
  void limit(int sets) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      limit_ = sets;
    }
    given_back_.notify_all();
  }
  std::unique_ptr<EncodeBuffers> take() {
    {
      std::unique_lock<std::mutex> lock(mu_);
      given_back_.wait(lock, [&] { return !kept_.empty() || limit_ <= 0 || made_ < limit_; });
      if (!kept_.empty()) {
        std::unique_ptr<EncodeBuffers> set = std::move(kept_.back());
        kept_.pop_back();
        return set;
      }
      ++made_;
    }
    try {
      return std::make_unique<EncodeBuffers>();
    } catch (...) {
      forget_one();
      throw;
    }
  }
  // A written file's bytes, kept for a later encode to make its file in
  // (a batch's files then take no fresh memory); at most two are kept.
  void give_file(std::vector<unsigned char> bytes) noexcept {
    const std::lock_guard<std::mutex> lock(mu_);
    if (files_.size() >= 2) return;
    try {
      files_.push_back(std::move(bytes));
    } catch (const std::bad_alloc&) {
    }
  }
  std::vector<unsigned char> take_file() {
    const std::lock_guard<std::mutex> lock(mu_);
    if (files_.empty()) return {};
    std::vector<unsigned char> bytes = std::move(files_.back());
    files_.pop_back();
    bytes.clear();
    return bytes;
  }

  // With no memory to keep it, the set is let go.
  void give(std::unique_ptr<EncodeBuffers> set) noexcept {
    {
      std::lock_guard<std::mutex> lock(mu_);
      try {
        kept_.push_back(std::move(set));
      } catch (const std::bad_alloc&) {
        --made_;
      }
    }
    given_back_.notify_one();
  }

 private:
  void forget_one() noexcept {
    {
      std::lock_guard<std::mutex> lock(mu_);
      --made_;
    }
    given_back_.notify_one();
  }

  std::mutex mu_;
  std::condition_variable given_back_;
  std::vector<std::unique_ptr<EncodeBuffers>> kept_;
  std::vector<std::vector<unsigned char>> files_;
  int made_ = 0;   // sets in use or kept
  int limit_ = 0;  // 0: no limit
};

// A set of buffers taken from the shelf for one encode, given back after it,
// on failure too.
class TakenBuffers {
 public:
  TakenBuffers() : set_(BufferShelf::get().take()) {}
  ~TakenBuffers() { BufferShelf::get().give(std::move(set_)); }
  TakenBuffers(const TakenBuffers&) = delete;
  TakenBuffers& operator=(const TakenBuffers&) = delete;
  EncodeBuffers& operator*() { return *set_; }

 private:
  std::unique_ptr<EncodeBuffers> set_;
};

// An image of more than kSplitAbove bytes of filtered rows is filtered and
// compressed in pieces of about kPieceBytes, side by side on the encoder's
// threads; a smaller one (a 720p frame of bytes and below), whose compression
// takes a few tens of milliseconds, is compressed whole, in the bytes it
// had before pieces. A piece starts with no history, which costs about 0.1 %
// of the file's size. The pieces depend on the image alone, so the file's
// bytes do not depend on the number of threads.
constexpr std::size_t kSplitAbove = std::size_t{4} << 20;
constexpr std::size_t kPieceBytes = std::size_t{2} << 20;

std::atomic<int> encode_threads{1};

// Filters and compresses the pieces of `rows_per_piece` rows from the
// counter `next` on, one after another, until none is left.
void encode_pieces(const PixelRows& p, int level, int rows_per_piece, std::atomic<int>& next, EncodeBuffers& b,
                   RowBuffers& mine) {
  const int count = static_cast<int>(b.pieces.size());
  for (int i = next++; i < count; i = next++) {
    const int first = i * rows_per_piece;
    filter_rows(p, first, std::min(p.height, first + rows_per_piece), mine);
    const std::vector<unsigned char>& data = mine.filtered;
    const auto size = static_cast<std::size_t>(data.size());
    b.sums[static_cast<std::size_t>(i)] = PieceSum{libdeflate_adler32(1, data.data(), size), size};
    const bool last = i == count - 1;
    std::vector<unsigned char>& out = b.pieces[static_cast<std::size_t>(i)];
    if (p.sample != Sample::u8) {
      out.clear();
      zlib_piece(level, data.data(), size, last, out);
      continue;
    }
    if (mine.compressor == nullptr || mine.compressor->level() != deflate_level(level))
      mine.compressor = std::make_unique<DeflateCompressor>(deflate_level(level));
    deflate_piece(*mine.compressor, data.data(), size, last, mine.scratch, out);
  }
}

// The image's rows in pieces on up to encode_threads threads (this one and
// helpers), joined into one zlib stream in b.image.
void compress_pieces(const PixelRows& p, int level, int rows_per_piece, int count, EncodeBuffers& b) {
  const int threads = std::clamp(encode_threads.load(), 1, count);
  if (b.threads.size() < static_cast<std::size_t>(threads)) b.threads.resize(static_cast<std::size_t>(threads));
  b.pieces.resize(static_cast<std::size_t>(count));
  b.sums.assign(static_cast<std::size_t>(count), PieceSum{});
  std::atomic<int> next{0};
  std::mutex mu;
  std::exception_ptr failed;
  auto work = [&](RowBuffers& mine) {
    try {
      encode_pieces(p, level, rows_per_piece, next, b, mine);
    } catch (...) {
      next = count;
      const std::lock_guard<std::mutex> lock(mu);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(threads - 1));
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work, std::ref(b.threads[static_cast<std::size_t>(t)]));
    } catch (const std::system_error&) {
      break;  // no thread to be had: the pieces are encoded by the threads there are
    }
  }
  work(b.threads[0]);
  for (std::thread& h : helpers) h.join();
  if (failed) std::rethrow_exception(failed);

  std::size_t size = 2 + 4;
  for (const std::vector<unsigned char>& piece : b.pieces) size += piece.size();
  b.image.reserve(size);
  b.image.resize(2);
  zlib_header(p.sample == Sample::u8 ? deflate_level(level) : level, b.image.data());
  uLong checksum = b.sums[0].adler;
  for (std::size_t i = 0; i < b.pieces.size(); ++i) {
    b.image.insert(b.image.end(), b.pieces[i].begin(), b.pieces[i].end());
    if (i > 0) checksum = adler32_combine(checksum, b.sums[i].adler, static_cast<z_off_t>(b.sums[i].bytes));
  }
  put_u32(b.image, static_cast<std::uint32_t>(checksum));
}

}  // namespace

std::vector<unsigned char> encode_png(const PixelRows& p, const ImageMeta& meta, int level) {
  const int bits = p.sample == Sample::u8 ? 8 : 16;
  level = std::clamp(level, 0, 9);
  TakenBuffers buffers;
  EncodeBuffers& b = *buffers;
  std::vector<unsigned char>& image = b.image;
  const int rows_per_piece = static_cast<int>(
      std::clamp<std::size_t>(kPieceBytes / (p.row_bytes() + 1), 1, static_cast<std::size_t>(std::max(p.height, 1))));
  const bool split = (p.row_bytes() + 1) * static_cast<std::size_t>(p.height) > kSplitAbove;
  const int pieces = split ? (p.height + rows_per_piece - 1) / rows_per_piece : 1;
  if (pieces > 1) {
    compress_pieces(p, level, rows_per_piece, pieces, b);
  } else {
    if (b.threads.empty()) b.threads.resize(1);
    filter_rows(p, 0, p.height, b.threads[0]);
    compress(b.threads[0].filtered.data(), b.threads[0].filtered.size(), level, bits == 16, image);
  }
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<unsigned char> bytes = BufferShelf::get().take_file();
  bytes.resize(sizeof kSignature);
  std::memcpy(bytes.data(), kSignature, sizeof kSignature);
  std::vector<unsigned char> header;
  put_u32(header, static_cast<std::uint32_t>(p.width));
  put_u32(header, static_cast<std::uint32_t>(p.height));
  header.insert(header.end(), {static_cast<unsigned char>(bits), 6, 0, 0, 0});  // RGBA, deflate, filters, no interlace
  put_chunk(bytes, "IHDR", header.data(), header.size());
  if (!meta.icc_profile.empty()) {
    static const char kName[] = "ICC profile";
    std::vector<unsigned char> profile(kName, kName + sizeof kName);  // with its zero
    profile.push_back(0);  // deflate
    std::vector<unsigned char> packed;
    compress(meta.icc_profile.data(), meta.icc_profile.size(), level, false, packed);
    profile.insert(profile.end(), packed.begin(), packed.end());
    put_chunk(bytes, "iCCP", profile.data(), profile.size());
  }
  for (const PngChunk& c : meta.png_chunks)
    if (c.type.size() == 4) put_chunk(bytes, c.type.c_str(), c.data.data(), c.data.size());
  if (meta.resolution.known()) {
    const bool per_cm = meta.resolution.unit != Resolution::none;
    const double scale = meta.resolution.unit == Resolution::inch ? 100.0 / 2.54 : per_cm ? 100.0 : 1.0;
    const auto x = static_cast<std::uint32_t>(std::min(meta.resolution.x * scale + 0.5, 2147483647.0));
    const auto y = static_cast<std::uint32_t>(std::min(meta.resolution.y * scale + 0.5, 2147483647.0));
    if (x > 0 && y > 0) {
      std::vector<unsigned char> phys;
      put_u32(phys, x);
      put_u32(phys, y);
      phys.push_back(per_cm ? 1 : 0);
      put_chunk(bytes, "pHYs", phys.data(), phys.size());
    }
  }
  if (meta.orientation > 1 && meta.orientation <= 8) {
    const std::vector<unsigned char> exif = exif_block(meta.orientation);
    put_chunk(bytes, "eXIf", exif.data(), exif.size());
  }
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  bytes.reserve(bytes.size() + image.size() + (image.size() / kMaxChunk + 2) * 12);
  for (std::size_t at = 0; at < image.size(); at += kMaxChunk) {
    put_chunk(bytes, "IDAT", image.data() + at, std::min(kMaxChunk, image.size() - at));
  }
  put_chunk(bytes, "IEND", nullptr, 0);
  return bytes;
}

}  // namespace tool::io

namespace tool {
void limit_png_encodes(int encodes) { io::BufferShelf::get().limit(encodes); }
void reuse_file_bytes(std::vector<unsigned char> bytes) { io::BufferShelf::get().give_file(std::move(bytes)); }
void set_png_threads(int threads) { io::encode_threads = threads > 1 ? threads : 1; }
}  // namespace tool
