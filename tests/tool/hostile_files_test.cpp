// dirblur against hostile and damaged input files: the crafted files of
// tests/tool/crafted/make_crafted.py (each a few hundred bytes) and damaged
// copies of real files. Every one must be refused with exit code 3 and one
// line naming the file, in little memory, before anything is written.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "tests/tool/dirblur_folder.h"
#include "tests/tool/run_tool.h"

#ifndef CRAFTED_DIR
#error "CRAFTED_DIR must name the folder of crafted files"
#endif

namespace fs = std::filesystem;

namespace {

using tool_test::file_text;
using tool_test::write_text;

std::string crafted(const std::string& name) { return std::string(CRAFTED_DIR) + "/" + name; }

class HostileFiles : public tool_test::DirblurFolder {
 protected:
  using Result = tool_test::ToolRun;
  // Runs `dirblur render ARGS`. Outside the address sanitizer (which needs
  // a large address space of its own) the process may use at most 300 MB of
  // address space: a refusal must not first allocate what the file claims.
  Result render(std::vector<std::string> args) const {
    std::string limit;
#if !defined(__SANITIZE_ADDRESS__)
    limit = "ulimit -v 300000; ";
#endif
    return DirblurFolder::render(std::move(args), limit);
  }

  // A small real JPEG, made by an independent writer.
  std::string real_jpeg() const {
    const std::string name = path("real.jpg");
    auto out = OIIO::ImageOutput::create(name);
    EXPECT_TRUE(out);
    if (!out) return "";
    const int w = 64, h = 48;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 37) % 251);
    EXPECT_TRUE(out->open(name, OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::UINT8)));
    EXPECT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
    out->close();
    return file_text(name);
  }
};

struct Case {
  std::string file;
  std::vector<std::string> args;
  const char* message;  // part of the one-line message
};

// Every class of bad input: refused with exit 3, the file named, one line,
// nothing written; and the same through --noise-layer, named as the Noise
// Layer. (A layer that the render does not use is only checked from its
// header: AnUnusedNoiseLayerIsCheckedFromItsHeader.)
TEST_F(HostileFiles, AreRefusedFromTheirHeaderWithExitCode3AndNothingWritten) {
  const std::string jpeg = real_jpeg();
  ASSERT_GT(jpeg.size(), 400u);
  write_text(path("cut_in_half.jpg"), jpeg.substr(0, jpeg.size() / 2));
  // A marker in the middle of the entropy-coded data: "Corrupt JPEG data".
  std::string flipped = jpeg;
  flipped[flipped.size() * 2 / 3] = '\xff';
  flipped[flipped.size() * 2 / 3 + 1] = '\xd5';
  write_text(path("flipped.jpg"), flipped);
  // Made-up formats of image libraries, and a file of zero bytes whatever
  // its size (sparse: no disk is used).
  write_text(path("a.null"), "xx");
  write_text(path("x.null?RES=16000x16000&CHANNELS=4&TYPE=float"), "xx");
  {
    std::ofstream(path("zeros.exr")).close();
    fs::resize_file(path("zeros.exr"), std::uintmax_t{1} << 32);
  }
  const std::vector<Case> cases = {
      // Tiny files that claim a large image.
      {crafted("claims_huge.png"), {}, "more than its 68 bytes can hold"},
      {crafted("claims_huge.exr"), {}, "16380 x 16380"},
      {crafted("claims_huge_at_half.exr"), {"--downsample", "2"}, "23170 x 23170"},
      {crafted("claims_huge_at_half.exr"), {}, "too large"},
      {crafted("claims_huge.tif"), {}, "damaged TIFF"},
      {crafted("claims_huge_progressive.jpg"), {}, "16000 x 16000"},
      {crafted("text_chunk_huge.png"), {}, "too large"},
      {crafted("attribute_huge.exr"), {}, "attribute 'comments' claims 2147483392 bytes"},
      {crafted("tile_huge.tif"), {}, "tiles of 65536 x 65536"},
      {crafted("tile_huge.exr"), {}, "tiles of 65536 x 65536"},
      // Damaged pixel data.
      {path("cut_in_half.jpg"), {}, "damaged JPEG"},
      {path("flipped.jpg"), {}, "Corrupt JPEG data"},
      {crafted("cut_after_header.jpg"), {}, "damaged JPEG"},
      {crafted("missing_rows.png"), {}, "damaged PNG"},
      {crafted("strip_past_end.tif"), {}, "beyond the end of the file"},
      {crafted("unknown_compression.tif"), {}, "unknown compression 12345"},
      {crafted("header_only.tif"), {}, "damaged TIFF"},
      // Sizes whose products overflow.
      {crafted("window_overflow.exr"), {}, "4294967296 x 4294967296"},
      {crafted("width_overflow.png"), {}, "2147483647 x 2147483647"},
      // Only real formats, by content and name together.
      {path("a.null"), {}, "not an image file that dirblur reads"},
      {path("x.null?RES=16000x16000&CHANNELS=4&TYPE=float"), {}, "not an image file that dirblur reads"},
      {crafted("netpbm.pgm"), {}, "not an image file that dirblur reads"},
      {crafted("zeros.png"), {}, "is not a readable PNG image"},
      {path("zeros.exr"), {}, "is not a readable OpenEXR image"},
      {crafted("jpeg_named.png"), {}, "holds JPEG data but its name says PNG"},
  };
  write_text(path("out.png"), "older output");
  for (const Case& k : cases) {
    for (const bool as_layer : {false, true}) {
      SCOPED_TRACE(k.file + (as_layer ? " as the Noise Layer" : ""));
      std::vector<std::string> args = {as_layer ? crafted("good.png") : k.file, "-o", path("out.png")};
      if (as_layer)
        args.insert(args.end(), {"--noise-layer", k.file, "--noise-type", "layer", "--noise-variation", "50"});
      args.insert(args.end(), k.args.begin(), k.args.end());
      const Result r = render(args);
      EXPECT_EQ(r.code, 3) << r.err;
      EXPECT_NE(r.err.find(k.file + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("the Noise Layer ") != std::string::npos, as_layer) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(file_text(path("out.png")), "older output");
    }
  }
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(HostileFiles, AnUnusedNoiseLayerIsCheckedFromItsHeader) {
  write_text(path("out.png"), "older output");
  const Result refused = render({crafted("good.png"), "-o", path("out.png"), "--noise-layer", crafted("claims_huge.exr")});
  EXPECT_EQ(refused.code, 3) << refused.err;
  EXPECT_NE(refused.err.find("the Noise Layer " + crafted("claims_huge.exr") + ": "), std::string::npos) << refused.err;
  EXPECT_EQ(file_text(path("out.png")), "older output");
  // Damage that only reading the pixels shows does not matter to a render
  // that leaves the layer unread: it warns and renders.
  const Result unread = render({crafted("good.png"), "-o", path("out.png"), "--noise-layer",
                                crafted("cut_after_header.jpg")});
  EXPECT_EQ(unread.code, 0) << unread.err;
  EXPECT_NE(unread.err.find("warning: the Noise Layer is used only with"), std::string::npos) << unread.err;
}

// The crafted good file and the real JPEG read: the refusals above come
// from the damage, not from a reader that refuses everything.
TEST_F(HostileFiles, IntactFilesOfTheSameKindsRender) {
  write_text(path("real.jpg"), real_jpeg());
  for (const std::string& input : {crafted("good.png"), path("real.jpg")}) {
    SCOPED_TRACE(input);
    const Result r = render({input, "-o", path("out.png"), "--noise-layer", input, "--noise-type", "layer",
                             "--noise-variation", "50", "--front-strength", "4"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
