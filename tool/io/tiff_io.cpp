// TIFF through libtiff. Its errors and warnings come to handlers of this
// file's handle; any of them fails the file (unknown private tags aside,
// which many writers add and which say nothing about the pixels).
#include <Imath/half.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "tool/io/formats.h"

namespace tool::io {
namespace {

// The first complaint of libtiff about a handle.
struct Complaint {
  std::string text;
};

int on_complaint(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
  auto* c = static_cast<Complaint*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, args);
  if (c->text.empty()) c->text = (module != nullptr && *module != '\0' ? std::string(module) + ": " : "") + text;
  return 1;  // handled: libtiff prints nothing
}

int on_warning(TIFF* tif, void* user, const char* module, const char* fmt, va_list args) {
  if (std::strncmp(fmt, "Unknown field with tag", 22) == 0) return 1;
  return on_complaint(tif, user, module, fmt, args);
}

struct TiffHandle {
  TIFF* tif = nullptr;
  ~TiffHandle() {
    if (tif != nullptr) TIFFClose(tif);
  }
};

template <class T>
T field(TIFF* tif, ttag_t tag, T fallback) {
  T v = fallback;
  TIFFGetFieldDefaulted(tif, tag, &v);
  return v;
}

// The most bytes that a compression can decode from one stored byte.
std::uint64_t max_ratio(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;  // 2 bytes give a run of up to 128
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
      return kDeflateMaxRatio;
    case COMPRESSION_LZW:
      return 2731;  // a 12-bit code gives at most 4096 bytes
    case COMPRESSION_JPEG:
      return 1024;
    default:
      return 65536;  // zstd and others: a generous bound that still scales with the file
  }
}

// How the stored samples of the file become the samples of Decoded.
struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 1, bps = 8, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
  bool separate = false, tiled = false;
  std::uint32_t block_w = 0, block_h = 0;  // a tile, or a strip (the image's width)
  Sample sample = Sample::u8;
  const std::uint16_t* colormap[3] = {nullptr, nullptr, nullptr};
};

// One row of `count` stored samples (packed as the file packs them) as
// samples of the layout's type.
void unpack(const Layout& l, const unsigned char* in, std::size_t count, unsigned char* out) {
  if (l.bps < 8) {
    const unsigned max = (1u << l.bps) - 1u;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t bit = i * l.bps;
      const unsigned v = (in[bit / 8] >> (8 - l.bps - bit % 8)) & max;
      // Palette indices stay as they are; grey levels are spread to 0..255.
      out[i] = static_cast<unsigned char>(l.photometric == PHOTOMETRIC_PALETTE ? v : v * 255u / max);
    }
    return;
  }
  if (l.sample != Sample::f32 || (l.format == SAMPLEFORMAT_IEEEFP && l.bps == 32)) {
    std::memcpy(out, in, count * sample_bytes(l.sample));
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    float f = 0.0f;
    if (l.format == SAMPLEFORMAT_IEEEFP && l.bps == 64) {
      double d;
      std::memcpy(&d, in + i * 8, 8);
      f = static_cast<float>(d);
    } else if (l.format == SAMPLEFORMAT_IEEEFP) {  // half
      std::uint16_t bits;
      std::memcpy(&bits, in + i * 2, 2);
      Imath::half half;
      half.setBits(bits);
      f = half;
    } else {  // 32-bit unsigned integers
      std::uint32_t v;
      std::memcpy(&v, in + i * 4, 4);
      f = static_cast<float>(static_cast<double>(v) / 4294967295.0);
    }
    std::memcpy(out + i * 4, &f, 4);
  }
}

// The colour samples of a pixel: RGB 3, CMYK 4, grey and palette 1.
int colours(const Layout& l) {
  return l.photometric == PHOTOMETRIC_RGB ? 3 : l.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
}

template <class T>
T invert(T v) {
  if constexpr (std::is_same_v<T, float>)
    return 1.0f - v;
  else
    return static_cast<T>(std::numeric_limits<T>::max() - v);
}

// A row of the file's pixels (spp samples each) as the pixels of Decoded:
// palette indices become red, green and blue; CMYK becomes RGB as
// (1 - C)(1 - K) and so on; white-is-zero grey is turned around.
template <class T>
void convert_row(const Layout& l, const T* in, T* out) {
  for (std::uint32_t x = 0; x < l.width; ++x) {
    const T* p = in + static_cast<std::size_t>(x) * l.spp;
    if (l.photometric == PHOTOMETRIC_PALETTE) {
      for (int c = 0; c < 3; ++c) *out++ = static_cast<T>(l.colormap[c][static_cast<std::size_t>(p[0])] >> 8);
    } else if (l.photometric == PHOTOMETRIC_SEPARATED) {
      const float k = 1.0f - unit(p[3]);
      for (int c = 0; c < 3; ++c) *out++ = from_unit<T>((1.0f - unit(p[c])) * k);
      for (int c = 4; c < l.spp; ++c) *out++ = p[c];
    } else if (l.photometric == PHOTOMETRIC_MINISWHITE) {
      *out++ = invert(p[0]);
      for (int c = 1; c < l.spp; ++c) *out++ = p[c];
    } else {
      for (int c = 0; c < l.spp; ++c) *out++ = p[c];
    }
  }
}

// A TIFF file being read: libtiff's handle of it, and the first complaint
// of libtiff about it, which fails the file.
struct TiffFile {
  explicit TiffFile(const Source& s) : src(s) {}
  FileError damaged(const std::string& what) const {
    return src.fail("damaged TIFF file: " + (complaint.text.empty() ? what : complaint.text));
  }
  FileError refuse(const std::string& what) const { return src.fail("a TIFF file that dirblur cannot read: " + what); }

  const Source& src;
  Complaint complaint;
  TiffHandle h;
};

void open_tiff(TiffFile& f) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_complaint, &f.complaint);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &f.complaint);
  // No single allocation of libtiff's beyond what the file could decode to.
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options, static_cast<tmsize_t>(std::min<std::uint64_t>(product(f.src.size(), 65536) + (16u << 20), INT64_MAX)));
  const int fd = ::dup(::fileno(f.src.file()));
  if (fd >= 0) f.h.tif = TIFFFdOpenExt(fd, f.src.path().c_str(), "rm", options);
  TIFFOpenOptionsFree(options);
  if (f.h.tif == nullptr) {
    if (fd >= 0) ::close(fd);
    throw f.damaged("cannot be opened");
  }
  if (!f.complaint.text.empty()) throw f.damaged("");
}

// The image's size, colour model and samples, refusing those that are not
// read.
Layout read_layout(const TiffFile& f, const ReadLimits& limits, std::uint16_t& compression) {
  TIFF* tif = f.h.tif;
  Layout l;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
    throw f.damaged("no image size");
  l.spp = field<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  l.bps = field<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
  l.format = field<std::uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  if (l.format == SAMPLEFORMAT_VOID) l.format = SAMPLEFORMAT_UINT;
  l.photometric = field<std::uint16_t>(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  l.separate = field<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE;
  l.tiled = TIFFIsTiled(tif) != 0;
  compression = field<std::uint16_t>(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  check_claim(f.src, l.width, l.height, limits);

  if (!TIFFIsCODECConfigured(compression)) throw f.refuse("unknown compression " + std::to_string(compression));
  if (l.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    l.photometric = PHOTOMETRIC_RGB;
  }
  const bool known_photometric = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE ||
                                 l.photometric == PHOTOMETRIC_RGB || l.photometric == PHOTOMETRIC_PALETTE ||
                                 (l.photometric == PHOTOMETRIC_SEPARATED &&
                                  field<std::uint16_t>(tif, TIFFTAG_INKSET, INKSET_CMYK) == INKSET_CMYK);
  if (!known_photometric) throw f.refuse("colour model " + std::to_string(l.photometric));
  if (l.spp < colours(l) || l.spp > 64) throw f.refuse(std::to_string(l.spp) + " samples per pixel");
  const bool uint_ok = l.format == SAMPLEFORMAT_UINT &&
                       (l.bps == 1 || l.bps == 2 || l.bps == 4 || l.bps == 8 || l.bps == 16 || l.bps == 32);
  const bool float_ok = l.format == SAMPLEFORMAT_IEEEFP && (l.bps == 16 || l.bps == 32 || l.bps == 64);
  if (!uint_ok && !float_ok)
    throw f.refuse(std::to_string(l.bps) + "-bit " + (l.format == SAMPLEFORMAT_INT ? "signed " : "") + "samples");
  if (l.bps < 8 && (l.spp != 1 || l.tiled)) throw f.refuse("packed samples of several channels or tiles");
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    if (l.spp != 1 || l.bps > 8) throw f.refuse("a palette of " + std::to_string(l.bps) + "-bit indices");
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) throw f.damaged("a palette image without its palette");
    l.colormap[0] = r, l.colormap[1] = g, l.colormap[2] = b;
  }
  l.sample = l.bps <= 8 ? Sample::u8 : l.bps == 16 && l.format == SAMPLEFORMAT_UINT ? Sample::u16 : Sample::f32;
  return l;
}

// What the reader hands on of the file: its channels (alpha: the first
// extra sample that says it is one; unassociated alpha means straight
// colour), the samples left out, the compression and the ICC profile.
Decoded describe(TIFF* tif, const Layout& l, std::uint16_t compression) {
  int alpha = -1;
  bool unassociated = false;
  std::uint16_t extras = 0;
  std::uint16_t* kinds = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds))
    for (int i = 0; i < extras && alpha < 0; ++i)
      if (kinds[i] == EXTRASAMPLE_ASSOCALPHA || kinds[i] == EXTRASAMPLE_UNASSALPHA) {
        alpha = l.spp - extras + i;
        unassociated = kinds[i] == EXTRASAMPLE_UNASSALPHA;
      }
  Decoded d;
  const int dropped = l.photometric == PHOTOMETRIC_SEPARATED ? 1 : 0;  // CMYK becomes RGB
  d.info.width = static_cast<int>(l.width);
  d.info.height = static_cast<int>(l.height);
  d.info.channels = l.photometric == PHOTOMETRIC_PALETTE ? 3 : l.spp - dropped;
  d.sample = l.sample;
  d.info.depth = l.sample == Sample::u8 ? 8 : l.sample == Sample::u16 ? 16 : 32;
  d.map = map_channels(d.info.channels, alpha >= 0 ? alpha - dropped : -1);
  if (colours(l) == 1 && l.photometric != PHOTOMETRIC_PALETTE && d.info.channels > 2) {
    // Grey with other samples: grey, and alpha only where one is declared.
    for (int& c : d.map.rgb) c = 0;
    d.map.alpha = alpha;
  }
  // Samples beyond colour and alpha (mattes, spot colours) are not read:
  // named, so that a warning can say what is left out.
  for (int c = 0; c < d.info.channels; ++c)
    if (c != d.map.rgb[0] && c != d.map.rgb[1] && c != d.map.rgb[2] && c != d.map.alpha)
      d.meta.left_out.push_back("sample " + std::to_string(c + 1 + (c >= 3 ? dropped : 0)));
  d.info.premultiplied = d.map.alpha >= 0 && !unassociated;
  d.meta.tiff_compression = compression;
  std::uint32_t size = 0;
  unsigned char* profile = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) && profile != nullptr)
    d.meta.icc_profile.assign(profile, profile + size);
  float res_x = 0.0f, res_y = 0.0f;
  std::uint16_t res_unit = RESUNIT_INCH;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &res_x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &res_y) &&
      res_x > 0.0f && res_y > 0.0f) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &res_unit);
    d.meta.resolution = Resolution{res_x, res_y, res_unit >= 1 && res_unit <= 3 ? static_cast<int>(res_unit) : static_cast<int>(Resolution::inch)};
  }
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
    d.meta.orientation = orientation;
  return d;
}

// How the file's pixels are cut into blocks: tiles, or strips of whole rows.
struct Blocks {
  std::uint32_t planes = 1;            // separate planes: one for each sample
  std::uint32_t samples_in_block = 1;  // samples of a pixel in one block
  std::uint64_t row_bytes = 0;         // of a block's row, as stored
  std::uint64_t bytes = 0;             // of a whole block
  std::uint32_t across = 0, down = 0;  // blocks in a row of blocks, rows of blocks
};

// The blocks, each checked against the file before anything is allocated
// for it: in the file, and able to hold what it should decode to.
Blocks check_blocks(const TiffFile& f, Layout& l, std::uint16_t compression) {
  TIFF* tif = f.h.tif;
  if (l.tiled) {
    l.block_w = field<std::uint32_t>(tif, TIFFTAG_TILEWIDTH, 0);
    l.block_h = field<std::uint32_t>(tif, TIFFTAG_TILELENGTH, 0);
    check_tile(f.src, l.block_w, l.block_h, l.width, l.height);
  } else {
    l.block_w = l.width;
    l.block_h = std::min(field<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, l.height), l.height);
    if (l.block_h == 0) throw f.damaged("strips of 0 rows");
  }
  Blocks b;
  b.planes = l.separate ? l.spp : 1;
  b.samples_in_block = l.separate ? 1 : l.spp;
  b.row_bytes = (product(l.block_w, b.samples_in_block, l.bps) + 7) / 8;
  b.bytes = product(b.row_bytes, l.block_h);
  b.across = (l.width + l.block_w - 1) / l.block_w;
  b.down = (l.height + l.block_h - 1) / l.block_h;
  const std::uint64_t blocks = product(b.across, b.down, b.planes);
  const std::uint32_t stored = l.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (blocks != stored) throw f.damaged(std::to_string(stored) + " blocks where " + std::to_string(blocks) + " are needed");
  const std::uint64_t ratio = max_ratio(compression);
  const Source& src = f.src;
  for (std::uint32_t i = 0; i < stored; ++i) {
    int err = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
    const std::uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &err);
    if (err != 0 || !f.complaint.text.empty()) throw f.damaged("its table of blocks cannot be read");
    if (count == 0 || offset > src.size() || count > src.size() - offset)
      throw f.damaged("block " + std::to_string(i) + " lies beyond the end of the file (" + std::to_string(src.size()) +
                      " bytes)");
    // A strip at the bottom holds only its rows; a tile is always whole.
    const std::uint32_t rows = l.tiled ? l.block_h : std::min(l.block_h, l.height - (i % b.down) * l.block_h);
    const std::uint64_t decoded = product(b.row_bytes, rows);
    if (decoded > product(count, ratio))
      throw f.damaged("block " + std::to_string(i) + " of " + std::to_string(count) + " bytes cannot hold the " +
                      std::to_string(decoded) + " bytes it should decode to");
  }
  // Tiles are stored whole; strips hold the image's rows only.
  const std::uint64_t rows_stored = l.tiled ? product(b.down, l.block_h) : l.height;
  check_bytes(src, l.width, l.height, product(b.row_bytes, rows_stored, product(b.across, b.planes)), ratio);
  return b;
}

// The blocks of one row of blocks (rows y0 .. y0 + rows - 1), read block by
// block, unpacked and put at their place in `band`: the file's pixels,
// spp samples each.
void read_block_row(const TiffFile& f, const Layout& l, const Blocks& b, std::uint32_t by, std::uint32_t rows,
                    unsigned char* band, std::vector<unsigned char>& block, std::vector<unsigned char>& samples) {
  TIFF* tif = f.h.tif;
  const std::size_t spp = l.spp, sb = sample_bytes(l.sample);
  const std::size_t band_row = static_cast<std::size_t>(l.width) * spp * sb;
  const std::uint32_t y0 = by * l.block_h;
  for (std::uint32_t plane = 0; plane < b.planes; ++plane)
    for (std::uint32_t bx = 0; bx < b.across; ++bx) {
      const std::uint32_t x0 = bx * l.block_w;
      const std::uint32_t index =
          l.tiled ? TIFFComputeTile(tif, x0, y0, 0, static_cast<std::uint16_t>(plane)) : plane * b.down + by;
      const tmsize_t want_bytes = static_cast<tmsize_t>(l.tiled ? b.bytes : b.row_bytes * rows);
      const tmsize_t got = l.tiled ? TIFFReadEncodedTile(tif, index, block.data(), want_bytes)
                                   : TIFFReadEncodedStrip(tif, index, block.data(), want_bytes);
      if (got != want_bytes || !f.complaint.text.empty())
        throw f.damaged("block " + std::to_string(index) + " is short or corrupt");
      const std::uint32_t cols = std::min(l.block_w, l.width - x0);
      for (std::uint32_t r = 0; r < rows; ++r) {
        unpack(l, block.data() + r * b.row_bytes, static_cast<std::size_t>(cols) * b.samples_in_block, samples.data());
        unsigned char* dst = band + r * band_row + static_cast<std::size_t>(x0) * spp * sb;
        if (!l.separate) {
          std::memcpy(dst, samples.data(), static_cast<std::size_t>(cols) * spp * sb);
        } else {
          for (std::uint32_t x = 0; x < cols; ++x) std::memcpy(dst + (x * spp + plane) * sb, samples.data() + x * sb, sb);
        }
      }
    }
}

// The pixels, a row of blocks at a time: read into a band in the file's
// layout, converted row by row into the sink's band, and handed on.
void read_pixels(const TiffFile& f, const Layout& l, const Blocks& b, const Decoded& d, RowSink& sink) {
  const std::size_t sb = sample_bytes(l.sample);
  const std::size_t band_row = static_cast<std::size_t>(l.width) * l.spp * sb;
  std::vector<unsigned char> band(band_row * l.block_h);
  std::vector<unsigned char> block(static_cast<std::size_t>(b.bytes));
  std::vector<unsigned char> samples(static_cast<std::size_t>(l.block_w) * b.samples_in_block * sb);
  for (std::uint32_t by = 0; by < b.down; ++by) {
    const std::uint32_t y0 = by * l.block_h;
    const std::uint32_t rows = std::min(l.block_h, l.height - y0);
    read_block_row(f, l, b, by, rows, band.data(), block, samples);
    unsigned char* out = sink.band(rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const unsigned char* in = band.data() + r * band_row;
      unsigned char* row = out + r * d.row_bytes();
      switch (l.sample) {
        case Sample::u8:
          convert_row(l, in, row);
          break;
        case Sample::u16:
          convert_row(l, reinterpret_cast<const std::uint16_t*>(in), reinterpret_cast<std::uint16_t*>(row));
          break;
        case Sample::f32:
          convert_row(l, reinterpret_cast<const float*>(in), reinterpret_cast<float*>(row));
          break;
      }
    }
    sink.put(y0, rows);
  }
}

// Counts the file's pages and makes the one asked for (a number from 0;
// empty: the first) the one read. Returns the count.
int choose_page(TiffFile& f, const std::string& part) {
  const tdir_t pages = TIFFNumberOfDirectories(f.h.tif);
  if (!f.complaint.text.empty()) throw f.damaged("its pages cannot be counted");
  if (part.empty()) return static_cast<int>(pages);
  char* end = nullptr;
  const long page = std::strtol(part.c_str(), &end, 10);
  if (*end != '\0' || part.empty() || page < 0 || page >= static_cast<long>(pages))
    throw f.src.fail("has no page '" + shown_name(part) + "': its pages are numbered 0 to " + std::to_string(pages - 1));
  if (!TIFFSetDirectory(f.h.tif, static_cast<tdir_t>(page))) throw f.damaged("its page " + part + " cannot be read");
  return static_cast<int>(pages);
}

}  // namespace

Decoded read_tiff(const Source& src, const ReadLimits& limits, Want want, RowSink* sink) {
  TiffFile f(src);
  open_tiff(f);
  const int pages = choose_page(f, limits.part);
  std::uint16_t compression = COMPRESSION_NONE;
  Layout l = read_layout(f, limits, compression);
  Decoded d = describe(f.h.tif, l, compression);
  d.meta.parts = pages;
  d.meta.part = static_cast<int>(TIFFCurrentDirectory(f.h.tif));
  const Blocks blocks = check_blocks(f, l, compression);
  // The header check covers every block; decoding them is the rest.
  if (want == Want::header) return d;
  sink->start(d);
  read_pixels(f, l, blocks, d, *sink);
  return d;
}

// ---- Writing, into memory. ----
namespace {

struct Memory {
  std::vector<unsigned char>* bytes;
  std::uint64_t pos = 0;
};

tmsize_t memory_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  const std::uint64_t left = m->pos < m->bytes->size() ? m->bytes->size() - m->pos : 0;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n)));
  std::memcpy(buf, m->bytes->data() + m->pos, count);
  m->pos += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t memory_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  const std::size_t count = static_cast<std::size_t>(n);
  try {
    if (m->pos + count > m->bytes->size()) m->bytes->resize(static_cast<std::size_t>(m->pos) + count);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(m->bytes->data() + m->pos, buf, count);
  m->pos += count;
  return n;
}
toff_t memory_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Memory*>(h);
  const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes->size();
  m->pos = base + off;
  return m->pos;
}
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t h) { return static_cast<Memory*>(h)->bytes->size(); }
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

}  // namespace

std::vector<unsigned char> encode_tiff(const PixelRows& p, const ImageMeta& meta) {
  std::vector<unsigned char> bytes;
  Memory memory{&bytes};
  Complaint complaint;
  TiffHandle h;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_complaint, &complaint);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_complaint, &complaint);
  h.tif = TIFFClientOpenExt("memory", "w", &memory, memory_read, memory_write, memory_seek, memory_close, memory_size,
                            no_map, no_unmap, options);
  TIFFOpenOptionsFree(options);
  auto failed = [&] { return std::runtime_error(complaint.text.empty() ? "libtiff failed" : complaint.text); };
  if (h.tif == nullptr) throw failed();
  TIFF* tif = h.tif;
  const std::uint16_t bits = p.sample == Sample::u8 ? 8 : p.sample == Sample::u16 ? 16 : 32;
  const std::uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;  // the colour is straight: stored as it is
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sample == Sample::f32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &unassociated);
  // The input's compression where it is one that keeps every bit; deflate otherwise.
  std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
  for (const int kept : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_DEFLATE})
    if (meta.tiff_compression == kept) compression = static_cast<std::uint16_t>(kept);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_LZW || compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ADOBE_DEFLATE)
    TIFFSetField(tif, TIFFTAG_PREDICTOR, p.sample == Sample::f32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
  if (!meta.icc_profile.empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(meta.icc_profile.size()), meta.icc_profile.data());
  if (meta.resolution.known()) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(meta.resolution.x));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(meta.resolution.y));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<std::uint16_t>(meta.resolution.unit));
  }
  if (meta.orientation > 1 && meta.orientation <= 8)
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(meta.orientation));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  std::vector<unsigned char> row(p.row_bytes());  // libtiff may change a row it writes (the predictor)
  for (int y = 0; y < p.height; ++y) {
    p.fill(y, 1, row.data());
    if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0) throw failed();
  }
  if (!TIFFWriteDirectory(tif) || !complaint.text.empty()) throw failed();
  TIFFClose(tif);
  h.tif = nullptr;
  return bytes;
}

}  // namespace tool::io
