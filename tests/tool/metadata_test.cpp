// What dirblur keeps of a file besides its pixels: an OpenEXR's windows,
// half channels, compression and other attributes, an ICC profile, TIFF's
// compression; and the choices of --exr-type and --png-compression. Files
// are made and read back with OpenImageIO, a reader independent of dirblur's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include "tests/tool/dirblur_folder.h"
#include "tests/tool/run_tool.h"


namespace fs = std::filesystem;

namespace {


struct Read {
  OIIO::ImageSpec spec;
  std::vector<float> pixels;  // the data window, all channels
};

Read read_back(const std::string& path) {
  Read r;
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
  if (!in) return r;
  r.spec = in->spec();
  r.pixels.resize(static_cast<std::size_t>(r.spec.width) * r.spec.height * r.spec.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, r.spec.nchannels, OIIO::TypeDesc::FLOAT, r.pixels.data()));
  return r;
}

// An opaque RGBA image whose colour varies, so that pixels out of place show.
void write_image(const std::string& path, OIIO::ImageSpec spec) {
  spec.nchannels = 4;
  spec.channelnames = {"R", "G", "B", "A"};
  spec.alpha_channel = 3;
  std::vector<float> pixels(static_cast<std::size_t>(spec.width) * spec.height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = i % 4 == 3 ? 1.0f : static_cast<float>((i * 37) % 256) / 255.0f;
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

class Metadata : public tool_test::DirblurFolder {
 protected:
  // The exit code of `dirblur render ARGS`.
  int rendered(std::vector<std::string> args) const { return render(std::move(args)).code; }
};

TEST_F(Metadata, AnOpenExrKeepsItsWindowsPixelsHalfChannelsCompressionAndAttributes) {
  struct Case {
    const char* name;
    int x, y, w, h;               // data window
    int fx, fy, fw, fh;           // display window
    OIIO::TypeDesc type;
    const char* compression;
    int tile = 0;                 // tiled, with tiles of this size
    const char* line_order = "";  // the input's, when not the default
  };
  const std::vector<Case> cases = {
      {"cropped.exr", 5, 3, 10, 6, 0, 0, 24, 16, OIIO::TypeDesc::HALF, "piz"},
      {"overscan.exr", -4, -2, 32, 20, 0, 0, 24, 16, OIIO::TypeDesc::HALF, "zip"},
      {"shifted.exr", 100, -50, 12, 8, 90, -60, 40, 30, OIIO::TypeDesc::FLOAT, "rle"},
      // Tiles written in any order: the output, in scan lines, has them in order.
      {"tiled.exr", 0, 0, 24, 16, 0, 0, 24, 16, OIIO::TypeDesc::HALF, "zip", 8, "randomY"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OIIO::ImageSpec spec(k.w, k.h, 4, k.type);
    spec.x = k.x, spec.y = k.y;
    spec.full_x = k.fx, spec.full_y = k.fy, spec.full_width = k.fw, spec.full_height = k.fh;
    spec.attribute("compression", k.compression);
    spec.attribute("vyt:note", "kept");
    spec.tile_width = spec.tile_height = k.tile;
    if (*k.line_order != '\0') spec.attribute("openexr:lineOrder", k.line_order);
    write_image(path(k.name), spec);
    ASSERT_EQ(rendered({path(k.name), "-o", path(std::string("out-") + k.name)}), 0);
    const Read in = read_back(path(k.name));
    const Read out = read_back(path(std::string("out-") + k.name));
    EXPECT_EQ(out.spec.x, k.x);
    EXPECT_EQ(out.spec.y, k.y);
    EXPECT_EQ(out.spec.width, k.w);
    EXPECT_EQ(out.spec.height, k.h);
    EXPECT_EQ(out.spec.full_x, k.fx);
    EXPECT_EQ(out.spec.full_y, k.fy);
    EXPECT_EQ(out.spec.full_width, k.fw);
    EXPECT_EQ(out.spec.full_height, k.fh);
    EXPECT_EQ(out.spec.format, k.type);
    EXPECT_EQ(out.spec.get_string_attribute("compression"), k.compression);
    EXPECT_EQ(out.spec.get_string_attribute("vyt:note"), "kept");
    EXPECT_EQ(out.pixels, in.pixels);
  }
  // A smear reaches beyond the data window of a cropped frame: the output's
  // data window grows to hold it, its display window stays.
  ASSERT_EQ(rendered({path("cropped.exr"), "-o", path("smeared.exr"), "--angle", "90", "--front-strength", "4"}), 0);
  const Read smeared = read_back(path("smeared.exr"));
  EXPECT_EQ(smeared.spec.x, 5);
  EXPECT_GT(smeared.spec.width, 10);
  EXPECT_EQ(smeared.spec.full_width, 24);
  // Asked for, the channels become float.
  ASSERT_EQ(rendered({path("cropped.exr"), "-o", path("float.exr"), "--exr-type", "float"}), 0);
  EXPECT_EQ(read_back(path("float.exr")).spec.format, OIIO::TypeDesc::FLOAT);
}

TEST_F(Metadata, AnIccProfileAndTiffCompressionSurviveWhereTheOutputCanHoldThem) {
  // A well-formed RGB display profile: its header, and a copyright text
  // that does not compress to nothing (libpng wants a real-sized chunk).
  std::vector<std::uint8_t> profile(400, 0);
  auto put = [&](std::size_t at, const std::string& bytes) { std::copy(bytes.begin(), bytes.end(), profile.begin() + at); };
  put(0, std::string("\0\0\x01\x90", 4));                        // size
  put(8, std::string("\x02\x10\0\0", 4));                        // version 2.1
  put(12, "mntrRGB XYZ ");                                          // class, colour space, connection space
  put(36, "acsp");
  put(68, std::string("\0\0\xf6\xd6\0\x01\0\0\0\0\xd3\x2d", 12));  // the D50 illuminant
  put(128, std::string("\0\0\0\x01" "cprt" "\0\0\0\x90" "\0\0\x01\0", 16)); // one tag: 256 bytes at 144
  put(144, std::string("text\0\0\0\0", 8));
  for (std::size_t i = 152; i < 399; ++i) profile[i] = static_cast<std::uint8_t>('A' + (i * 7919) % 26);
  auto with_profile = [&](OIIO::ImageSpec spec) {
    spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())),
                   profile.data());
    return spec;
  };
  write_image(path("in.png"), with_profile(OIIO::ImageSpec(8, 6, 4, OIIO::TypeDesc::UINT8)));
  OIIO::ImageSpec lzw = with_profile(OIIO::ImageSpec(8, 6, 4, OIIO::TypeDesc::UINT16));
  lzw.attribute("compression", "lzw");
  write_image(path("in.tif"), lzw);
  struct Case {
    const char* input;
    const char* output;
    const char* compression;  // "" when not checked
  };
  for (const Case& k : {Case{"in.png", "out.png", ""}, Case{"in.tif", "out.tif", "lzw"}, Case{"in.png", "out.tif", "zip"},
                        Case{"in.tif", "out2.png", ""}}) {
    SCOPED_TRACE(std::string(k.input) + " -> " + k.output);
    ASSERT_EQ(rendered({path(k.input), "-o", path(k.output)}), 0);
    const Read out = read_back(path(k.output));
    const OIIO::ParamValue* icc = out.spec.find_attribute("ICCProfile");
    ASSERT_NE(icc, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(icc->data());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + icc->type().size()), profile);
    if (*k.compression != '\0') {
      EXPECT_EQ(out.spec.get_string_attribute("compression"), k.compression);
    }
  }
}

// A well-formed ICC profile of a class and a colour space (four letters
// each): its header, and one tag of text.
std::vector<std::uint8_t> icc_profile(const std::string& cls, const std::string& space) {
  std::vector<std::uint8_t> profile(400, 0);
  auto put = [&](std::size_t at, const std::string& bytes) { std::copy(bytes.begin(), bytes.end(), profile.begin() + at); };
  put(0, std::string("\0\0\x01\x90", 4));
  put(8, std::string("\x02\x10\0\0", 4));
  put(12, cls + space + "XYZ ");
  put(36, "acsp");
  put(68, std::string("\0\0\xf6\xd6\0\x01\0\0\0\0\xd3\x2d", 12));
  put(128, std::string("\0\0\0\x01" "cprt" "\0\0\0\x90" "\0\0\x01\0", 16));
  put(144, std::string("text\0\0\0\0", 8));
  for (std::size_t i = 152; i < 399; ++i) profile[i] = static_cast<std::uint8_t>('A' + (i * 7919) % 26);
  return profile;
}

// An image of `channels` channels (grey, grey and alpha, RGB, RGBA) with a
// profile, written by OpenImageIO.
void write_with_profile(const std::string& path, int channels, OIIO::TypeDesc type,
                        const std::vector<std::uint8_t>& profile) {
  OIIO::ImageSpec spec(8, 6, channels, type);
  if (channels == 2 || channels == 4) spec.alpha_channel = channels - 1;
  if (!profile.empty())
    spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())), profile.data());
  std::vector<float> pixels(static_cast<std::size_t>(8 * 6 * channels));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>((i * 37) % 256) / 255.0f;
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

// A CMYK TIFF with a CMYK profile, written by libtiff.
void write_cmyk_tiff(const std::string& path, const std::vector<std::uint8_t>& profile) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 6);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 6);
  TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  std::vector<std::uint8_t> row(32);
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 8 + y * 20);
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

// Every input kind into every output type: the output is read back by
// dirblur itself and by OpenImageIO, and holds the input's ICC profile
// exactly when the profile describes RGB and the output can hold one;
// otherwise one warning names it.
TEST_F(Metadata, EveryOutputIsReadBackAndHoldsOnlyAProfileOfItsColourModel) {
  const auto rgb = icc_profile("mntr", "RGB "), grey = icc_profile("mntr", "GRAY"), cmyk = icc_profile("prtr", "CMYK");
  struct Input {
    const char* name;
    int channels;
    OIIO::TypeDesc type;
    const std::vector<std::uint8_t>* profile;  // null: none
  };
  const Input inputs[] = {
      {"grey.png", 1, OIIO::TypeDesc::UINT8, &grey},     {"grey-alpha.png", 2, OIIO::TypeDesc::UINT16, &grey},
      {"rgb.png", 3, OIIO::TypeDesc::UINT8, &rgb},       {"rgba16.png", 4, OIIO::TypeDesc::UINT16, nullptr},
      {"grey.tif", 1, OIIO::TypeDesc::UINT16, &grey},    {"rgba.tif", 4, OIIO::TypeDesc::UINT8, &rgb},
      {"float.tif", 3, OIIO::TypeDesc::FLOAT, nullptr},  {"cmyk.tif", 4, OIIO::TypeDesc::UINT8, &cmyk},
      {"rgb.jpg", 3, OIIO::TypeDesc::UINT8, &rgb},       {"grey.jpg", 1, OIIO::TypeDesc::UINT8, &grey},
      {"rgba.exr", 4, OIIO::TypeDesc::HALF, nullptr},    {"y.exr", 1, OIIO::TypeDesc::FLOAT, nullptr},
  };
  for (const Input& in : inputs) {
    const std::vector<std::uint8_t> none;
    const std::vector<std::uint8_t>& profile = in.profile != nullptr ? *in.profile : none;
    if (std::string(in.name) == "cmyk.tif")
      write_cmyk_tiff(path(in.name), profile);
    else
      write_with_profile(path(in.name), in.channels, in.type, profile);
    for (const char* type : {"png", "tif", "exr"}) {
      SCOPED_TRACE(std::string(in.name) + " -> " + type);
      const std::string out = path(std::string("out-") + in.name + "." + type);
      const auto r = render({path(in.name), "-o", out});
      ASSERT_EQ(r.code, 0) << r.err;
      const bool kept = &profile == &rgb && std::string(type) != "exr";
      EXPECT_EQ(r.err.find("ICC profile") != std::string::npos, !profile.empty() && !kept) << r.err;
      const auto back = render({out, "-o", path(std::string("back.") + type)});
      EXPECT_EQ(back.code, 0) << back.err;
      const Read read = read_back(out);
      const OIIO::ParamValue* icc = read.spec.find_attribute("ICCProfile");
      EXPECT_EQ(icc != nullptr, kept);
      if (icc != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(icc->data());
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + icc->type().size()), profile);
      }
    }
  }
}

// The CRC of a PNG chunk's type and data.
std::uint32_t png_crc(const std::string& bytes) {
  std::uint32_t c = 0xffffffffu;
  for (const char b : bytes) {
    c ^= static_cast<unsigned char>(b);
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A chunk put into a PNG file after its header.
void add_png_chunk(const std::string& path, const std::string& type, const std::string& data) {
  std::string png = tool_test::file_text(path);
  png.insert(8 + 25, be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(png_crc(type + data)));
  tool_test::write_text(path, png);
}

// The chunks of a PNG file, in order: type and data.
std::vector<std::pair<std::string, std::string>> png_chunks(const std::string& path) {
  const std::string png = tool_test::file_text(path);
  std::vector<std::pair<std::string, std::string>> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(png[at])) << 24 |
                               static_cast<std::size_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
                               static_cast<std::size_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
                               static_cast<unsigned char>(png[at + 3]);
    chunks.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
    at += 12 + length;
  }
  return chunks;
}

// A PNG file with an eXIf chunk holding `orientation` after its header.
void add_png_orientation(const std::string& path, int orientation) {
  // Big-endian, one directory at 8 with one entry: Orientation, a SHORT.
  add_png_chunk(path, "eXIf", std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) +
                                  static_cast<char>(orientation) + std::string(6, '\0'));
}

// A PNG keeps its colour and text chunks and its pixel size (pHYs); a TIFF
// its resolution; each becomes the other's where both can say it.
TEST_F(Metadata, PngColourAndTextChunksAndResolutionAreKept) {
  write_image(path("tagged.png"), OIIO::ImageSpec(8, 6, 4, OIIO::TypeDesc::UINT16));
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"gAMA", be32(100000)},  // linear
      {"cHRM", be32(31270) + be32(32900) + be32(64000) + be32(33000) + be32(30000) + be32(60000) + be32(15000) +
                   be32(6000)},
      {"tEXt", std::string("Comment\0a linear plate", 22)},
      {"iTXt", std::string("Description\0\0\0en\0\0plate \xc3\xa9t\xc3\xa9", 29)},
      {"pHYs", be32(11811) + be32(5906) + std::string(1, '\x01')},  // 300 and 150 per inch, in metres
  };
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) add_png_chunk(path("tagged.png"), it->first, it->second);
  ASSERT_EQ(rendered({path("tagged.png"), "-o", path("out.png")}), 0);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& chunk : png_chunks(path("out.png")))
    if (chunk.first != "IHDR" && chunk.first != "IDAT" && chunk.first != "IEND") found.push_back(chunk);
  std::sort(found.begin(), found.end());
  std::vector<std::pair<std::string, std::string>> sorted = kept;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(found, sorted);

  OIIO::ImageSpec inch(8, 6, 4, OIIO::TypeDesc::UINT8);
  inch.attribute("XResolution", 300.0f);
  inch.attribute("YResolution", 300.0f);  // OpenImageIO writes X's
  inch.attribute("ResolutionUnit", "in");
  write_image(path("inch.tif"), inch);
  struct Case {
    std::string input, output;
    std::vector<std::string> args;
    float x, y;
    const char* unit;
  };
  const Case cases[] = {
      {"inch.tif", "out.tif", {}, 300.0f, 300.0f, "in"},
      {"inch.tif", "half.tif", {"--downsample", "2"}, 150.0f, 150.0f, "in"},
      {"tagged.png", "png.tif", {}, 118.11f, 59.06f, "cm"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.output);
    std::vector<std::string> args = {path(k.input), "-o", path(k.output)};
    args.insert(args.end(), k.args.begin(), k.args.end());
    ASSERT_EQ(rendered(args), 0);
    const OIIO::ImageSpec spec = read_back(path(k.output)).spec;
    EXPECT_NEAR(spec.get_float_attribute("XResolution"), k.x, 0.01);
    EXPECT_NEAR(spec.get_float_attribute("YResolution"), k.y, 0.01);
    EXPECT_EQ(spec.get_string_attribute("ResolutionUnit"), k.unit);
  }
  ASSERT_EQ(rendered({path("inch.tif"), "-o", path("inch.png")}), 0);
  const auto chunks = png_chunks(path("inch.png"));
  EXPECT_NE(std::find(chunks.begin(), chunks.end(), std::make_pair(std::string("pHYs"),
                                                                   be32(11811) + be32(11811) + std::string(1, '\x01'))),
            chunks.end());
}

// A picture stored turned (EXIF orientation 6: shown turned 90 degrees
// clockwise) is rendered as viewers show it, with one note; with
// --no-auto-orient as stored, the orientation carried into the output.
TEST_F(Metadata, AnExifOrientationIsAppliedOnReadingOrCarriedThrough) {
  const int w = 6, h = 4;
  for (const char* name : {"turned.jpg", "turned.png", "turned.tif"}) {
    SCOPED_TRACE(name);
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    if (std::string(name) != "turned.png") spec.attribute("Orientation", 6);
    if (std::string(name) == "turned.jpg") spec.attribute("CompressionQuality", 100);
    // Large steps between pixels, so that a pixel out of place shows through JPEG's loss.
    std::vector<float> pixels(static_cast<std::size_t>(w * h * 3));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          pixels[static_cast<std::size_t>((y * w + x) * 3 + c)] =
              c == 0 ? static_cast<float>(x) / 5.0f : c == 1 ? static_cast<float>(y) / 3.0f : 0.5f;
    auto out = OIIO::ImageOutput::create(path(name));
    ASSERT_TRUE(out && out->open(path(name), spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->close());
    if (std::string(name) == "turned.png") add_png_orientation(path(name), 6);
    const Read stored = read_back(path(name));

    const auto r = render({path(name), "-o", path("up.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("read turned 90 degrees clockwise, as its EXIF orientation says"), std::string::npos) << r.err;
    const Read up = read_back(path("up.png"));
    ASSERT_EQ(up.spec.width, h);
    ASSERT_EQ(up.spec.height, w);
    // Shown turned clockwise: the stored left column is the top row, read right to left.
    for (int y = 0; y < w; ++y)
      for (int x = 0; x < h; ++x)
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(up.pixels[static_cast<std::size_t>((y * h + x) * 4 + c)],
                      stored.pixels[static_cast<std::size_t>(((h - 1 - x) * w + y) * 3 + c)], 0.02)
              << x << "," << y;

    for (const char* type : {"png", "tif"}) {
      const std::string kept = path(std::string("kept.") + type);
      const auto k = render({path(name), "-o", kept, "--no-auto-orient"});
      ASSERT_EQ(k.code, 0) << k.err;
      EXPECT_EQ(k.err, "");
      EXPECT_EQ(read_back(kept).spec.width, w);
      // The output says how to show it: read again, it turns.
      const auto again = render({kept, "-o", path("again.png")});
      ASSERT_EQ(again.code, 0) << again.err;
      EXPECT_EQ(read_back(path("again.png")).spec.width, h) << type;
    }
  }
}

TEST_F(Metadata, PngCompressionChangesTheSizeNotThePixels) {
  write_image(path("in.png"), OIIO::ImageSpec(64, 48, 4, OIIO::TypeDesc::UINT8));
  ASSERT_EQ(rendered({path("in.png"), "-o", path("stored.png"), "--png-compression", "0"}), 0);
  ASSERT_EQ(rendered({path("in.png"), "-o", path("packed.png"), "--png-compression", "9"}), 0);
  EXPECT_GT(fs::file_size(path("stored.png")), fs::file_size(path("packed.png")));
  EXPECT_EQ(read_back(path("stored.png")).pixels, read_back(path("packed.png")).pixels);
  EXPECT_EQ(rendered({path("in.png"), "-o", path("x.png"), "--png-compression", "10"}), 2);
}

}  // namespace
