// Inside the image I/O layer: the file being read, the checks that every
// decoder makes of a header before it holds any pixel memory (source.cpp),
// the rows that decoders deliver and encoders take, and the format readers
// and writers themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tool/io/image_file.h"

namespace tool::io {

// An input file, open for reading, with its size.
class Source {
 public:
  // Opens the file; FileError (Fault::input) when it is missing, a folder,
  // unreadable or empty.
  explicit Source(const std::string& path);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  const std::string& path() const { return path_; }
  std::FILE* file() const { return file_; }
  std::uint64_t size() const { return size_; }

  // A FileError (Fault::input) whose message names the file: "NAME: what".
  FileError fail(const std::string& what) const;

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

// How stored samples arrive from a decoder: bytes, 16-bit numbers, or floats
// (halves, doubles and 32-bit integers are turned into floats by their decoder).
enum class Sample { u8, u16, f32 };

std::size_t sample_bytes(Sample s);

// Which stored channel feeds red, green, blue and alpha (-1: none).
struct ChannelMap {
  int rgb[3] = {0, 0, 0};
  int alpha = -1;
};

// The usual reading of n channels with the alpha at `alpha` (or none, -1;
// two channels are grey and alpha, four or more have alpha fourth): the
// first three others are red, green and blue, or a lone one is grey.
ChannelMap map_channels(int channels, int alpha);

// What a decoder found: the header, and how its rows store the pixels
// (interleaved channels of one sample type).
struct Decoded {
  ImageInfo info;
  ImageMeta meta;  // OpenEXR: the rows are those of the data window
  Sample sample = Sample::u8;
  ChannelMap map;

  std::size_t row_bytes() const {
    return static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.channels) * sample_bytes(sample);
  }
};

// Where a decoder puts the pixels: bands of rows as the file stores them,
// each turned into the host's image as soon as it is decoded, so that no
// frame is held whole in the file's layout.
class RowSink {
 public:
  // Once the header is checked, before any row: the image is made.
  virtual void start(const Decoded& d) = 0;
  // Room for `rows` rows (Decoded::row_bytes() each, one after another),
  // kept until the next call.
  virtual unsigned char* band(std::size_t rows) = 0;
  // The band's rows are decoded: they are rows y .. y + rows - 1 of the file.
  virtual void put(std::size_t y, std::size_t rows) = 0;

 protected:
  ~RowSink() = default;
};

// The smallest box that holds both.
inline Box union_box(const Box& a, const Box& b) {
  return Box{std::min(a.x_min, b.x_min), std::min(a.y_min, b.y_min), std::max(a.x_max, b.x_max),
             std::max(a.y_max, b.y_max)};
}

// What a decoder is asked for: the header only; the header and whether the
// file holds all its data undamaged (every block of it lies within the file
// where the format says, the file ends as its format says, the checksums a
// format keeps match, and every block decodes, the pixels thrown away:
// `sink` then only lends the bands); or the pixels.
enum class Want { header, verified, pixels };

// The decoders of the formats read. Each checks the header with
// check_claim (and check_tile, check_bytes where the format tells) before
// it holds pixel memory, and fails the file on any damage. The pixels
// (Want::pixels, Want::verified) go to `sink`, which may be null for the
// other wants.
Decoded read_png(const Source& src, const ReadLimits& limits, Want want, RowSink* sink);
Decoded read_tiff(const Source& src, const ReadLimits& limits, Want want, RowSink* sink);
Decoded read_exr(const Source& src, const ReadLimits& limits, Want want, RowSink* sink);
Decoded read_jpeg(const Source& src, const ReadLimits& limits, Want want, RowSink* sink);

// Refuses a claimed image size: zero or negative sides, or a size whose
// working buffers at the render's resolution the effect cannot hold.
void check_claim(const Source& src, long long width, long long height, const ReadLimits& limits);

// Refuses a tile larger than the image it tiles needs: each side may be at
// most the image's side rounded up to a multiple of 16, or 256.
void check_tile(const Source& src, long long tile_width, long long tile_height, long long width, long long height);

// Refuses an image whose pixel data (`needed` bytes once decoded) the file
// cannot hold: its compression packs at most `max_ratio` decoded bytes into
// one stored byte, so needed must not exceed the file's size x max_ratio.
void check_bytes(const Source& src, long long width, long long height, std::uint64_t needed,
                 std::uint64_t max_ratio);

// The pixels of an output as the file stores them, four interleaved
// channels (red, green, blue, alpha) of one sample type, made from the
// world's rows as an encoder asks for them: no frame is held whole in the
// file's layout.
class PixelRows {
 public:
  PixelRows(int w, int h, Sample s) : width(w), height(h), sample(s) {}
  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * 4 * sample_bytes(sample); }
  // Rows y .. y + count - 1 into `out`, row_bytes() each, one after another.
  virtual void fill(int y, int count, unsigned char* out) const = 0;

  const int width;
  const int height;
  const Sample sample;

 protected:
  ~PixelRows() = default;
};

// The bytes of a whole file. PNG and TIFF hold straight colour (bytes or
// 16-bit numbers; TIFF floats too), OpenEXR premultiplied floats, the
// pixels of the data window. They keep what `meta` holds that the format
// can, as write_image says, and throw std::runtime_error with the library's
// reason.
std::vector<unsigned char> encode_png(const PixelRows& rows, const ImageMeta& meta, int level);
std::vector<unsigned char> encode_tiff(const PixelRows& rows, const ImageMeta& meta);
std::vector<unsigned char> encode_exr(const PixelRows& rows, const ImageMeta& meta, ExrType type);

// A stored sample as a fraction of full scale (v x (1 / max)), and a
// fraction back as a stored sample, rounded and clamped (NaN: 0): the
// arithmetic of turning CMYK into RGB, of integer samples of premultiplied
// files, and of float colour stored as integers.
template <class T>
float unit(T v);
template <>
inline float unit(std::uint8_t v) { return static_cast<float>(v) * (1.0f / 255.0f); }
template <>
inline float unit(std::uint16_t v) { return static_cast<float>(v) * (1.0f / 65535.0f); }
template <>
inline float unit(float v) { return v; }

template <class T>
T from_unit(float f);
template <>
inline std::uint8_t from_unit(float f) {
  if (!(f > 0.0f)) return 0;  // NaN too
  return static_cast<std::uint8_t>(std::clamp(f * 255.0f + 0.5f, 0.0f, 255.0f));
}
template <>
inline std::uint16_t from_unit(float f) {
  if (!(f > 0.0f)) return 0;  // NaN too
  return static_cast<std::uint16_t>(std::clamp(f * 65535.0f + 0.5f, 0.0f, 65535.0f));
}
template <>
inline float from_unit(float f) { return f; }

// Deflate (zlib) stores at most 1032 decoded bytes in one byte.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// a x b x c in 64 bits, or UINT64_MAX when it does not fit.
std::uint64_t product(std::uint64_t a, std::uint64_t b, std::uint64_t c = 1);

}  // namespace tool::io
