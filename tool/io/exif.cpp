/*
 * Finds the orientation in a TIFF-shaped block, builds a one-entry block, and rearranges a
 * picture's pixels to suit an orientation. Parsing goes through a Reader that checks each access
 * against the block's size, so a bad offset or count ends in 0. The pixel copy walks the output
 * and looks up the stored pixel for each position.
 */
#include "tool/io/exif.h"

#include <cstdint>
#include <cstring>

namespace tool {
namespace {

struct Reader {
  const unsigned char* p;
  std::size_t size;
  bool big;
  bool u16(std::size_t at, std::uint32_t& v) const {
    if (at + 2 > size) return false;
    v = big ? static_cast<std::uint32_t>(p[at]) << 8 | p[at + 1] : static_cast<std::uint32_t>(p[at + 1]) << 8 | p[at];
    return true;
  }
  bool u32(std::size_t at, std::uint32_t& v) const {
    std::uint32_t hi = 0, lo = 0;
    // The first two bytes are the high half in big-endian order, the low half otherwise.
    if (!u16(at, big ? hi : lo) || !u16(at + 2, big ? lo : hi)) return false;
    v = hi << 16 | lo;
    return true;
  }
};

}  // namespace

int exif_orientation(const unsigned char* block, std::size_t size) {
  if (block == nullptr || size < 8) return 0;
  const bool big = std::memcmp(block, "MM\0*", 4) == 0;
  if (!big && std::memcmp(block, "II*\0", 4) != 0) return 0;
  const Reader r{block, size, big};
  std::uint32_t ifd = 0, count = 0;
  if (!r.u32(4, ifd) || !r.u16(ifd, count)) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 1 starts at 8 +
    // 2 + 12 = 22.
    const std::size_t at = static_cast<std::size_t>(ifd) + 2 + static_cast<std::size_t>(i) * 12;
    std::uint32_t tag = 0, type = 0, value = 0;
    // A SHORT fills the first two bytes of the value field in either byte order, so reading two at
    // offset 8 is enough.
    if (!r.u16(at, tag) || !r.u16(at + 2, type) || !r.u16(at + 8, value)) return 0;
    if (tag == 274) return type == 3 && value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
  }
  return 0;
}

std::vector<unsigned char> exif_block(int orientation) {
  // Big-endian header, one directory at 8 of one entry: SHORT 274, count 1.
  return {'M', 'M', 0, '*', 0, 0, 0, 8, 0, 1, 1, 18, 0, 3, 0, 0, 0, 1, 0, static_cast<unsigned char>(orientation),
          0, 0, 0, 0, 0, 0};
}

standalone::World upright(standalone::World stored, int orientation) {
  if (orientation < 2 || orientation > 8) return stored;
  const A_long w = stored.width(), h = stored.height();
  const bool swap = swaps_sides(orientation);
  standalone::World out(swap ? h : w, swap ? w : h, stored.depth());
  // Bytes of a four-channel pixel at 8, 16 or 32 bits per channel.
  const std::size_t pixel = stored.depth() == 8 ? 4 : stored.depth() == 16 ? 8 : 16;
  for (A_long y = 0; y < out.height(); ++y)
    for (A_long x = 0; x < out.width(); ++x) {
      A_long sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        // For 3 x 2 stored, output (0, 0) takes stored (0, 1): the bottom left corner moves to the
        // top left.
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
      }
      std::memcpy(out.row(y) + static_cast<std::size_t>(x) * pixel,
                  stored.row(sy) + static_cast<std::size_t>(sx) * pixel, pixel);
    }
  return out;
}

const char* orientation_text(int orientation) {
  switch (orientation) {
    case 2: return "mirrored left to right";
    case 3: return "turned 180 degrees";
    case 4: return "mirrored top to bottom";
    case 5: return "mirrored along its diagonal";
    case 6: return "turned 90 degrees clockwise";
    case 7: return "mirrored along its other diagonal";
    case 8: return "turned 90 degrees counter-clockwise";
    default: return "as stored";
  }
}

}  // namespace tool
