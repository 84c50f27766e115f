// PNG through libpng. libpng reports errors by a long jump: every call that
// may jump runs inside png_run, in a function that holds no object with a
// destructor, so the jump skips nothing that needed cleaning up.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>

#include "tool/io/formats.h"

namespace tool::io {
namespace {

// The state shared with libpng's callbacks.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "";
  std::vector<unsigned char>* out = nullptr;  // writing: the file's bytes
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

// The chunks after the signature up to IEND, each of them within the file:
// walked by their lengths, nothing decoded.
void check_chunks_to_end(const Source& src) {
  std::FILE* f = src.file();
  if (std::fseek(f, 8, SEEK_SET) != 0) throw src.fail("damaged PNG file: cannot be read");
  for (;;) {
    unsigned char head[8];
    const long at = std::ftell(f);
    if (at < 0 || std::fread(head, 1, 8, f) != 8)
      throw src.fail("damaged PNG file: it ends before its last chunk (IEND)");
    const std::uint64_t length = static_cast<std::uint64_t>(head[0]) << 24 | static_cast<std::uint64_t>(head[1]) << 16 |
                                 static_cast<std::uint64_t>(head[2]) << 8 | head[3];
    const std::uint64_t end = static_cast<std::uint64_t>(at) + 8 + length + 4;  // with its CRC
    if (end > src.size()) throw src.fail("damaged PNG file: it ends inside a chunk (truncated)");
    if (std::memcmp(head + 4, "IEND", 4) == 0) return;
    if (std::fseek(f, static_cast<long>(end), SEEK_SET) != 0) throw src.fail("damaged PNG file: cannot be read");
  }
}

}  // namespace

Decoded read_png(const Source& src, const ReadLimits& limits, Want want) {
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
  Decoded d;
  d.info.width = static_cast<int>(width);
  d.info.height = static_cast<int>(height);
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
  if (want == Want::header) return d;
  if (want == Want::complete) {
    check_chunks_to_end(src);
    return d;
  }

  const std::size_t rows = static_cast<std::size_t>(height);
  if (passes > 1) {
    // An interlaced image fills every row in each pass: it is held whole,
    // within the bound that the check above gives it.
    unsigned char* image = d.append_rows(rows);
    std::vector<png_bytep> pointers(rows);
    for (std::size_t y = 0; y < rows; ++y) pointers[y] = image + y * d.row_bytes();
    if (!png_run(s, [&] { png_read_image(s.png, pointers.data()); })) throw damaged();
  } else {
    // Rows are kept as they arrive: a file that ends early has cost only
    // what it held.
    for (std::size_t y = 0; y < rows; ++y) {
      unsigned char* row = d.append_rows(1);
      if (!png_run(s, [&] { png_read_row(s.png, row, nullptr); })) throw damaged();
    }
  }
  if (!png_run(s, [&] { png_read_end(s.png, nullptr); })) throw damaged();
  return d;
}

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    state->out->insert(state->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  if (!stored) png_error(png, "out of memory");  // outside the handler: the jump leaves no exception behind
}
void no_flush(png_structp) {}

struct WriteHandles {
  PngState state;
  ~WriteHandles() { png_destroy_write_struct(&state.png, &state.info); }
};

}  // namespace

std::vector<unsigned char> encode_png(const Pixels& p, const ImageMeta& meta, int level) {
  std::vector<unsigned char> bytes;
  WriteHandles h;
  PngState& s = h.state;
  s.out = &bytes;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
  if (s.png == nullptr) throw std::bad_alloc();
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) throw std::bad_alloc();
  const int bits = p.sample == Sample::u8 ? 8 : 16;
  const std::size_t row_bytes = static_cast<std::size_t>(p.width) * 4 * (bits / 8);
  const auto* pixels = static_cast<const unsigned char*>(p.data);
  const bool ok = png_run(s, [&] {
    png_set_write_fn(s.png, &s, append_bytes, no_flush);
    png_set_compression_level(s.png, level);
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), bits,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!meta.icc_profile.empty())
      png_set_iCCP(s.png, s.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, meta.icc_profile.data(),
                   static_cast<png_uint_32>(meta.icc_profile.size()));
    png_write_info(s.png, s.info);
    if (bits == 16) png_set_swap(s.png);
    for (int y = 0; y < p.height; ++y)
      png_write_row(s.png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * row_bytes));
    png_write_end(s.png, nullptr);
  });
  if (!ok) throw std::runtime_error(s.message);
  return bytes;
}

}  // namespace tool::io
