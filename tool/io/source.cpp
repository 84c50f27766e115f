// The file being read and the checks of its header that every decoder makes
// before it holds any pixel memory.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "effect/work_geometry.h"
#include "tool/io/formats.h"

namespace tool {

// Turns a path into an open, measured regular file and tests what a decoder found in its header
// against that file and the effect's limits. A Source is built first, since its size and its
// fail() serve the later checks. check_claim, check_tile and check_bytes return nothing and throw
// a FileError when a claim is refused, so a decoder that gets past them may go on to allocate.
// Messages show the path through shown_name, which escapes control characters and leaves bytes
// from 0x80 up alone, so UTF-8 names stay legible.
std::string shown_name(const std::string& path) {
  std::string out;
  for (const char c : path) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b == 0x1b) {
      out += "\\e";
    } else if (b < 0x20 || b == 0x7f) {
      // Two digits, high half first: byte 0x07 becomes \x07.
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool fits_working_buffers(long long width, long long height) {
  // Sides beyond 65535 have a squared diagonal beyond the limit anyway; they
  // are refused before they are narrowed to the effect's 32-bit sizes.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  WorkGeometry unused;
  return work_geometry(static_cast<A_long>(width), static_cast<A_long>(height), unused);
}

namespace io {

Source::Source(const std::string& path) : path_(path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw fail(std::string("cannot be read: ") + std::strerror(errno));
  // The type is settled before fopen, because opening a FIFO for reading would wait for a writer.
  if (S_ISDIR(st.st_mode)) throw fail("is a folder, not an image file");
  if (!S_ISREG(st.st_mode)) throw fail("is not a regular file");
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) throw fail(std::string("cannot be read: ") + std::strerror(errno));
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (size_ == 0) {
    // The destructor does not run when a constructor throws, so the handle is closed here.
    std::fclose(file_);
    throw fail("is empty (0 bytes)");
  }
}

// A constructed Source has a non-null file_, so no test is needed.
Source::~Source() { std::fclose(file_); }

FileError Source::fail(const std::string& what) const { return FileError(shown_name(path_) + ": " + what, Fault::input); }

std::size_t sample_bytes(Sample s) { return s == Sample::u8 ? 1 : s == Sample::u16 ? 2 : 4; }

ChannelMap map_channels(int n, int alpha) {
  ChannelMap m;
  if (n == 1) return m;
  // A declared alpha wins over the guess by count: with n = 4 and alpha = 0, colour becomes 1, 2,
  // 3.
  if (alpha >= 0 && alpha < n)
    m.alpha = alpha;
  else if (n == 2)
    m.alpha = 1;
  else if (n >= 4)
    m.alpha = 3;
  std::vector<int> colour;
  for (int c = 0; c < n; ++c)
    if (c != m.alpha) colour.push_back(c);
  // Fewer than three colour channels means grey: with n = 2, channel 1 is alpha and red, green and
  // blue all read channel 0.
  for (int i = 0; i < 3; ++i) m.rgb[i] = colour.size() >= 3 ? colour[static_cast<std::size_t>(i)] : colour.empty() ? 0 : colour[0];
  return m;
}

// Saturates at UINT64_MAX instead of wrapping, so an overflowing claim compares as huge, not
// small.
std::uint64_t product(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t ab = 0, abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return UINT64_MAX;
  return abc;
}

namespace {
std::string size_text(long long w, long long h) { return std::to_string(w) + " x " + std::to_string(h); }
}  // namespace

void check_claim(const Source& src, long long width, long long height, const ReadLimits& limits) {
  if (width <= 0 || height <= 0) throw src.fail("has no pixels (its header says " + size_text(width, height) + ")");
  const long long n = limits.downsample;
  // Rounds up, so a partial last block counts: 1001 pixels at downsample 2 give 501. n must not be
  // 0.
  const long long render_w = (width + n - 1) / n, render_h = (height + n - 1) / n;
  if (!fits_working_buffers(render_w, render_h))
    throw src.fail("too large: its header claims " + size_text(width, height) + " pixels" +
                   (n > 1 ? " (" + size_text(render_w, render_h) + " at --downsample " + std::to_string(n) + ")" : "") +
                   "; the effect's working buffers hold an image whose diagonal stays below about 23,000 pixels");
}

void check_tile(const Source& src, long long tile_width, long long tile_height, long long width, long long height) {
  // The side rounded up to a multiple of 16, but at least 256: 1000 allows 1008, and 100 allows
  // 256.
  auto limit = [](long long side) { return std::max<long long>((side + 15) / 16 * 16, 256); };
  if (tile_width <= 0 || tile_height <= 0 || tile_width > limit(width) || tile_height > limit(height))
    throw src.fail("its tiles of " + size_text(tile_width, tile_height) + " pixels do not suit an image of " +
                   size_text(width, height) + " (at most " + size_text(limit(width), limit(height)) + ")");
}

void check_bytes(const Source& src, long long width, long long height, std::uint64_t needed, std::uint64_t max_ratio) {
  const std::uint64_t can_hold = product(src.size(), max_ratio);
  // An exact fit passes: 10 bytes at ratio 64 may claim 640 bytes, not 641.
  if (needed > can_hold)
    throw src.fail("its header claims " + size_text(width, height) + " pixels (" + std::to_string(needed) +
                   " bytes of pixel data), more than its " + std::to_string(src.size()) +
                   " bytes can hold; the file is damaged or crafted");
}

}  // namespace io

}  // namespace tool
