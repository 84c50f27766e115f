// End-to-end tests of dirblur's colour management: renders in a working
// space against files converted beforehand, round trips that must give the
// input back, what `dirblur look` pins, and the refusals.
#include <OpenColorIO/OpenColorIO.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool/dirblur_folder.h"
#include "tests/tool/run_tool.h"

#ifndef OCIO_CONFIG
#error "OCIO_CONFIG must name dirblur's own colour configuration (tool/colour/dirblur.ocio)"
#endif

namespace {

using tool_test::file_text;
using tool_test::write_text;

constexpr int W = 24, H = 16;

// Straight colour in 0..1: a ramp of colours, with a transparent corner and
// a half-transparent bar when `with_alpha`.
std::array<float, 4> colour_at(int x, int y, bool with_alpha) {
  float a = 1.0f;
  if (with_alpha && x < 5 && y < 4) a = 0.0f;
  if (with_alpha && y == 12) a = 0.5f;
  return {static_cast<float>(x) / (W - 1), static_cast<float>(y) / (H - 1), static_cast<float>((x * 7 + y * 3) % 17) / 16,
          a};
}

// Writes W x H RGBA pixels of `type` with extra header attributes: the
// same colour in every type, b / 255 for a byte b (so a float file holds
// what an 8-bit one is read as); alpha 0, 0.5 or 1.
void write_image(const std::string& path, OIIO::TypeDesc type, bool with_alpha,
                 const std::function<void(OIIO::ImageSpec&)>& attributes = {}) {
  std::vector<float> data;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        const float v = colour_at(x, y, with_alpha)[c];
        data.push_back(c < 3 ? std::round(v * 255.0f) / 255.0f : v);
      }
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  OIIO::ImageSpec spec(W, H, 4, type);
  spec.alpha_channel = 3;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  if (attributes) attributes(spec);
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, data.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

// A file's pixels as stored (unassociated alpha), as floats; and its
// channel type.
struct Pixels {
  OIIO::TypeDesc type;
  std::vector<float> values;
};
Pixels read_pixels(const std::string& path) {
  Pixels p;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
  if (!in) return p;
  p.type = in->spec().format;
  p.values.resize(static_cast<std::size_t>(in->spec().image_pixels()) * in->spec().nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, in->spec().nchannels, OIIO::TypeDesc::FLOAT, p.values.data()));
  return p;
}

// Bit for bit, NaN included.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class ColourCli : public tool_test::DirblurFolder {
 protected:
  // A render without $OCIO, so that dirblur's own configuration is used.
  tool_test::ToolRun render(std::vector<std::string> args) const {
    return DirblurFolder::render(std::move(args), "unset OCIO; ");
  }
};

const std::vector<std::string> kSmear = {"--angle", "30", "--front-strength", "6", "--back-strength", "3",
                                         "--front-fade", "2"};

std::vector<std::string> with_smear(std::vector<std::string> args) {
  args.insert(args.end(), kSmear.begin(), kSmear.end());
  return args;
}

TEST_F(ColourCli, WithoutAWorkingSpaceNothingIsConvertedNorLoaded) {
  write_image(path("in.png"), OIIO::TypeDesc::UINT8, true);
  write_text(path("broken.ocio"), "not a configuration\n");
  ASSERT_EQ(render(with_smear({path("in.png"), "-o", path("plain.png")})).code, 0);
  // A broken $OCIO is never read without a working space.
  const auto run = DirblurFolder::render(with_smear({path("in.png"), "-o", path("env.png")}),
                                         "OCIO=" + tool_test::shell_quoted(path("broken.ocio")) + " ");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(file_text(path("plain.png")), file_text(path("env.png")));
}

// The render in ACEScg of an sRGB file is the render of the same file
// converted to ACEScg beforehand: by OpenColorIO's own ocioconvert for a
// float file of the same values (it writes an 8-bit file's conversion as
// half), and by the library's processor for 8-bit input for the PNG file.
TEST_F(ColourCli, RenderInTheWorkingSpaceEqualsARenderOfAFileConvertedBeforehand) {
  write_image(path("in.png"), OIIO::TypeDesc::UINT8, false);
  write_image(path("in_values.exr"), OIIO::TypeDesc::FLOAT, false);
  const std::string convert = "OCIO=" + tool_test::shell_quoted(OCIO_CONFIG) + " ocioconvert " +
                              tool_test::shell_quoted(path("in_values.exr")) + " 'sRGB - Texture' " +
                              tool_test::shell_quoted(path("pre.exr")) + " ACEScg >/dev/null";
  ASSERT_EQ(tool_test::run_shell(convert), 0) << convert;
  {
    // The PNG's bytes through OpenColorIO's processor for 8-bit input.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(W) * H * 4);
    auto in = OIIO::ImageInput::open(path("in.png"));
    ASSERT_TRUE(in && in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, bytes.data()));
    std::istringstream text(tool_test::file_text(OCIO_CONFIG));
    const auto processor = OCIO_NAMESPACE::Config::CreateFromStream(text)
                               ->getProcessor("sRGB - Texture", "ACEScg")
                               ->getOptimizedCPUProcessor(OCIO_NAMESPACE::BIT_DEPTH_UINT8,
                                                          OCIO_NAMESPACE::BIT_DEPTH_F32,
                                                          OCIO_NAMESPACE::OPTIMIZATION_DEFAULT);
    std::vector<float> values(bytes.size());
    OCIO_NAMESPACE::PackedImageDesc from(bytes.data(), W, H, 4, OCIO_NAMESPACE::BIT_DEPTH_UINT8, 1, 4, 4 * W);
    OCIO_NAMESPACE::PackedImageDesc to(values.data(), W, H, 4, OCIO_NAMESPACE::BIT_DEPTH_F32, 4, 16, 16 * W);
    processor->apply(from, to);
    auto out = OIIO::ImageOutput::create(path("library.exr"));
    OIIO::ImageSpec spec(W, H, 4, OIIO::TypeDesc::FLOAT);
    spec.alpha_channel = 3;
    ASSERT_TRUE(out && out->open(path("library.exr"), spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close());
  }
  const auto rendered = [&](const std::string& in, const std::string& out, std::vector<std::string> flags) {
    std::vector<std::string> args = with_smear({path(in), "-o", path(out), "--exr-type", "float"});
    args.insert(args.end(), flags.begin(), flags.end());
    const auto run = render(args);
    EXPECT_EQ(run.code, 0) << run.err;
    return read_pixels(path(out)).values;
  };
  const std::vector<std::string> managed = {"--working-space", "ACEScg", "--input-space", "sRGB - Texture",
                                            "--output-space", "ACEScg"};
  const std::vector<float> from_values = rendered("in_values.exr", "a.exr", managed);
  EXPECT_TRUE(same_bits(from_values, rendered("pre.exr", "b.exr", {"--working-space", "ACEScg"})));
  const std::vector<float> from_png = rendered("in.png", "c.exr", managed);
  EXPECT_TRUE(same_bits(from_png, rendered("library.exr", "d.exr", {"--working-space", "ACEScg"})));
  // And it is not the render of the file's encoded values.
  EXPECT_FALSE(same_bits(rendered("in.png", "e.exr", {}), from_png));
}

// The Noise Layer is converted into the working space as the input is: a
// render with an sRGB layer is the render with that layer converted to
// ACEScg beforehand by ocioconvert.
TEST_F(ColourCli, TheNoiseLayerIsConvertedIntoTheWorkingSpace) {
  write_image(path("in.png"), OIIO::TypeDesc::UINT8, true);
  write_image(path("layer.png"), OIIO::TypeDesc::UINT8, false);
  write_image(path("layer_values.exr"), OIIO::TypeDesc::FLOAT, false);
  const std::string convert = "OCIO=" + tool_test::shell_quoted(OCIO_CONFIG) + " ocioconvert " +
                              tool_test::shell_quoted(path("layer_values.exr")) + " 'sRGB - Texture' " +
                              tool_test::shell_quoted(path("layer_cg.exr")) + " ACEScg >/dev/null";
  ASSERT_EQ(tool_test::run_shell(convert), 0) << convert;
  const auto with_layer = [&](const std::string& layer, const std::string& out) {
    const auto run = render(with_smear({path("in.png"), "-o", path(out), "--working-space", "ACEScg", "--noise-type",
                                        "layer", "--noise-variation", "90", "--noise-layer", path(layer)}));
    EXPECT_EQ(run.code, 0) << run.err;
    return file_text(path(out));
  };
  const std::string converted = with_layer("layer_cg.exr", "a.png");
  EXPECT_EQ(with_layer("layer.png", "b.png"), converted);
  EXPECT_NE(with_layer("layer_values.exr", "c.png"), converted);  // its values taken as ACEScg
}

// Input = working = output space: the input's values come back, at every
// length 0, whatever the space and type.
TEST_F(ColourCli, IdentityRoundTripsGiveTheInputBack) {
  write_image(path("in.exr"), OIIO::TypeDesc::FLOAT, true);
  write_image(path("in.png"), OIIO::TypeDesc::UINT8, true);
  struct Case {
    const char* input;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"in.exr", {"--working-space", "ACEScg"}},
      {"in.exr", {"--working-space", "ACEScg", "--input-space", "ACEScg", "--output-space", "ACEScg"}},
      {"in.exr", {"--working-space", "Linear Rec.709 (sRGB)"}},
      {"in.png", {"--working-space", "sRGB - Texture"}},
      // Out of the linear working space and back into the file's sRGB.
      {"in.png", {"--working-space", "ACEScg"}},
  };
  for (const Case& c : cases) {
    const std::string out = path(std::string("out.") + (std::string(c.input) == "in.exr" ? "exr" : "png"));
    std::vector<std::string> args = {path(c.input), "-o", out};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const auto run = render(args);
    ASSERT_EQ(run.code, 0) << run.err;
    const Pixels in = read_pixels(path(c.input)), got = read_pixels(out);
    EXPECT_EQ(got.type, in.type) << c.flags[1];
    EXPECT_TRUE(same_bits(got.values, in.values)) << c.input << " " << c.flags[1];
  }
}

// A file's declared space is taken; a flag wins over it.
TEST_F(ColourCli, AFilesDeclaredSpaceIsTakenAndTheFlagWins) {
  const float ap1[8] = {0.713f, 0.293f, 0.165f, 0.830f, 0.128f, 0.044f, 0.32168f, 0.33767f};
  write_image(path("ap1.exr"), OIIO::TypeDesc::FLOAT, true,
              [&](OIIO::ImageSpec& s) { s.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), ap1); });
  write_image(path("named.exr"), OIIO::TypeDesc::FLOAT, true,
              [&](OIIO::ImageSpec& s) { s.attribute("colorSpace", "ACEScg"); });
  write_image(path("plain.exr"), OIIO::TypeDesc::FLOAT, true);
  const std::vector<std::string> aces = {"--working-space", "ACES2065-1", "--output-space", "ACES2065-1",
                                         "--exr-type", "float"};
  auto render_to = [&](const std::string& in, const std::string& out, std::vector<std::string> more) {
    std::vector<std::string> args = with_smear({path(in), "-o", path(out)});
    args.insert(args.end(), aces.begin(), aces.end());
    args.insert(args.end(), more.begin(), more.end());
    const auto run = render(args);
    EXPECT_EQ(run.code, 0) << run.err;
    return read_pixels(path(out)).values;
  };
  const std::vector<float> told = render_to("plain.exr", "told.exr", {"--input-space", "ACEScg"});
  EXPECT_TRUE(same_bits(render_to("ap1.exr", "ap1_out.exr", {}), told));
  EXPECT_TRUE(same_bits(render_to("named.exr", "named_out.exr", {}), told));
  EXPECT_FALSE(same_bits(render_to("named.exr", "flag_out.exr", {"--input-space", "ACES2065-1"}), told));
  // An output in another space does not keep what the input said of its own.
  const auto said = [&](const std::string& file, const char* name) {
    auto in = OIIO::ImageInput::open(path(file));
    return in && in->spec().find_attribute(name) != nullptr;
  };
  EXPECT_FALSE(said("ap1_out.exr", "chromaticities"));
  EXPECT_TRUE(said("named.exr", "colorSpace"));
  EXPECT_FALSE(said("named_out.exr", "colorSpace"));
  const auto kept = render({path("ap1.exr"), "-o", path("kept.exr"), "--working-space", "ACES2065-1"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_TRUE(said("kept.exr", "chromaticities"));
  // A PNG's sRGB chunk likewise.
  write_image(path("srgb.png"), OIIO::TypeDesc::UINT8, true,
              [](OIIO::ImageSpec& s) { s.attribute("oiio:ColorSpace", "sRGB"); });
  const std::string srgb_chunk("\0\0\0\x01sRGB", 8);
  ASSERT_NE(file_text(path("srgb.png")).find(srgb_chunk), std::string::npos);
  for (const auto& [space, kept_chunk] : {std::pair{"sRGB - Texture", true}, std::pair{"ACEScg", false}}) {
    const auto run = render({path("srgb.png"), "-o", path("srgb_out.png"), "--working-space", "ACEScg",
                             "--output-space", space});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(file_text(path("srgb_out.png")).find(srgb_chunk) != std::string::npos, kept_chunk) << space;
  }
}

TEST_F(ColourCli, BadSettingsAndFilesAreRefusedNamingWhatIsMissingAndWhatExists) {
  write_image(path("in.png"), OIIO::TypeDesc::UINT8, true);
  write_image(path("foreign.exr"), OIIO::TypeDesc::FLOAT, true,
              [](OIIO::ImageSpec& s) { s.attribute("colorSpace", "ARRI LogC4"); });
  write_text(path("broken.ocio"), "ocio_profile_version: 2\ncolorspaces: [\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> said;
  };
  const std::string in = path("in.png"), out = path("out.png");
  const Case cases[] = {
      {{in, "-o", out, "--working-space", "ACEScct"},
       2,
       {"--working-space: ", "no colour space 'ACEScct'", "ACES2065-1, ACEScg"}},
      {{in, "-o", out, "--working-space", "ACEScg", "--input-space", "Rec.2020"}, 2, {"--input-space: ", "'Rec.2020'"}},
      {{in, "-o", out, "--working-space", "ACEScg", "--output-space", "P3"}, 2, {"--output-space: ", "'P3'"}},
      {{in, "-o", out, "--input-space", "ACEScg"}, 2, {"--input-space takes effect with --working-space"}},
      {{in, "-o", out, "--working-space", "ACEScg", "--ocio", path("broken.ocio")},
       2,
       {"broken.ocio cannot be used"}},
      {{in, "-o", out, "--working-space", "ACEScg", "--ocio", path("missing.ocio")}, 2, {"missing.ocio cannot be used"}},
      {{path("foreign.exr"), "-o", path("out.exr"), "--working-space", "ACEScg"},
       3,
       {"foreign.exr: declares the colour space 'ARRI LogC4'", "its spaces are", "--input-space"}},
      {{"look", in, "-o", out, "--working-space", "nope"}, 2, {"no colour space 'nope'"}},
  };
  for (const Case& c : cases) {
    const bool look = c.args[0] == "look";
    const auto run = look ? dirblur(c.args, "unset OCIO; ") : render(c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    for (const std::string& s : c.said) EXPECT_NE(run.err.find(s), std::string::npos) << s << " in " << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The look holds the colour settings with a working space, and is as it was
// without one.
TEST_F(ColourCli, TheLookHoldsTheColourSettings) {
  const auto look = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"look", "in.####.png", "-o", "out/", "--frames", "1-2"};
    args.insert(args.end(), more.begin(), more.end());
    const auto run = dirblur(args, "unset OCIO; ");
    EXPECT_EQ(run.code, 0) << run.err;
    return run.out;
  };
  const std::string plain = look({});
  EXPECT_EQ(plain.find("space"), std::string::npos) << plain;
  const std::string cg = look({"--working-space", "ACEScg"});
  EXPECT_NE(cg.find("\"--working-space\": \"ACEScg\""), std::string::npos) << cg;
  EXPECT_NE(cg.find("\"--input-space\": \"from each file\""), std::string::npos) << cg;
  EXPECT_NE(cg.find("\"config\": \"dirblur's own\""), std::string::npos) << cg;
  EXPECT_NE(look({"--working-space", "lin_ap1"}).find("\"--working-space\": \"ACEScg\""), std::string::npos);
  EXPECT_NE(look({"--working-space", "ACES2065-1"}), cg);
}

}  // namespace
