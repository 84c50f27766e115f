// PNG images compressed in pieces side by side: the pieces joined make one
// valid zlib stream, and an encoded image reads back exactly, with the same
// bytes for any number of threads.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool/io/deflate_pieces.h"
#include "tool/io/formats.h"
#include "tool/io/image_io.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace tool::io;
using tool::ImageMeta;
using tool::ReadLimits;

// Data that leads a compressor to each kind of block: incompressible bytes
// (stored blocks at once), runs (long matches), short words (literals and
// matches mixed) and a smooth ramp.
Bytes sample_data(int kind, std::size_t size) {
  Bytes d(size);
  std::mt19937 random(7u + static_cast<unsigned>(kind));
  for (std::size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0: d[i] = static_cast<unsigned char>(random()); break;
      case 1: d[i] = static_cast<unsigned char>((i / 5000) % 3); break;
      case 2: d[i] = static_cast<unsigned char>("the smear runs on "[random() % 18]); break;
      default: d[i] = static_cast<unsigned char>((i * 7 / 1000 + random() % 3) & 0xff); break;
    }
  }
  return d;
}

// The pieces joined between a zlib header and the data's Adler-32, as the
// encoder joins them, inflated again by zlib.
Bytes inflate_joined(const std::vector<Bytes>& pieces, const Bytes& data, int level) {
  Bytes stream(2);
  zlib_header(level, stream.data());
  for (const Bytes& p : pieces) stream.insert(stream.end(), p.begin(), p.end());
  const uLong adler = adler32(1, data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<unsigned char>(adler >> shift));
  Bytes out(data.size() + 1);
  uLongf size = out.size();
  EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(size);
  return out;
}

TEST(DeflatePieces, JoinedPiecesInflateToTheWholeData) {
  // Unequal pieces, one of them empty and one a single byte.
  const std::size_t cuts[] = {0, 70001, 70001, 70002, 250000};
  for (int kind = 0; kind < 4; ++kind) {
    const Bytes data = sample_data(kind, cuts[4]);
    for (int level : {0, 1, 5, 6, 9, 12}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", libdeflate level " + std::to_string(level));
      const DeflateCompressor c(level);
      std::vector<Bytes> pieces(4);
      Bytes scratch;
      for (std::size_t i = 0; i < 4; ++i)
        deflate_piece(c, data.data() + cuts[i], cuts[i + 1] - cuts[i], i == 3, scratch, pieces[i]);
      EXPECT_EQ(inflate_joined(pieces, data, level), data);
    }
    for (int level : {0, 4, 9}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", zlib level " + std::to_string(level));
      std::vector<Bytes> pieces(4);
      for (std::size_t i = 0; i < 4; ++i)
        zlib_piece(level, data.data() + cuts[i], cuts[i + 1] - cuts[i], i == 3, pieces[i]);
      EXPECT_EQ(inflate_joined(pieces, data, level), data);
    }
  }
}

TEST(DeflatePieces, AStreamCutShortIsNotJoined) {
  const Bytes data = sample_data(2, 100000);
  const DeflateCompressor c(6);
  Bytes scratch, piece;
  deflate_piece(c, data.data(), data.size(), true, scratch, piece);
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, piece.size() / 2, piece.size() - 1}) {
    Bytes cut(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(keep));
    const Bytes before = cut;
    EXPECT_FALSE(make_followable(cut)) << keep;
    EXPECT_EQ(cut, before);
  }
}

// An image of `width` x `height` RGBA pixels of `T`, noise over a ramp.
template <class T>
class TestRows final : public PixelRows {
 public:
  TestRows(int w, int h)
      : PixelRows(w, h, sizeof(T) == 1 ? Sample::u8 : Sample::u16),
        pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
    std::mt19937 random(11);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<T>((i / 4 % static_cast<std::size_t>(width)) * 3 + random() % 40);
  }
  void fill(int y, int count, unsigned char* out) const override {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::memcpy(out, pixels.data() + static_cast<std::size_t>(y) * row,
                row * sizeof(T) * static_cast<std::size_t>(count));
  }
  std::vector<T> pixels;
};

// Keeps the decoded rows of a whole image.
class KeepRows final : public RowSink {
 public:
  void start(const Decoded& d) override {
    row = d.row_bytes();
    bytes.resize(row * static_cast<std::size_t>(d.info.height));
  }
  unsigned char* band(std::size_t rows) override {
    room.resize(rows * row);
    return room.data();
  }
  void put(std::size_t y, std::size_t rows) override { std::memcpy(bytes.data() + y * row, room.data(), rows * row); }
  Bytes bytes, room;
  std::size_t row = 0;
};

template <class T>
void expect_read_back(int width, int height) {
  const TestRows<T> image(width, height);
  tool::set_png_threads(1);
  const Bytes one = encode_png(image, ImageMeta{}, 4);
  tool::set_png_threads(3);
  const Bytes three = encode_png(image, ImageMeta{}, 4);
  tool::set_png_threads(1);
  EXPECT_EQ(one, three) << "the bytes depend on the threads";

  const std::string path = (std::filesystem::temp_directory_path() / "png_pieces_test.png").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(three.data(), 1, three.size(), f), three.size());
  std::fclose(f);
  KeepRows kept;
  {
    const Source src(path);
    read_png(src, ReadLimits{}, Want::pixels, &kept);
  }
  std::filesystem::remove(path);
  Bytes expected(image.pixels.size() * sizeof(T));
  std::memcpy(expected.data(), image.pixels.data(), expected.size());
  EXPECT_TRUE(kept.bytes == expected) << "the pixels read back differ";
}

TEST(PngPieces, AnImageOfSeveralPiecesReadsBackExactly) {
  expect_read_back<std::uint8_t>(1000, 1500);  // 4 MB of rows: 3 pieces
  expect_read_back<std::uint16_t>(700, 900);   // 16-bit: zlib's pieces
}

}  // namespace
