// Renders random images with random settings through the real module (loaded
// by the standalone host), once with its vector smear and once with the plain
// one, and through the plain reference implementation, and requires the same
// bits in every output pixel. The cases are generated from
// fixed seeds, so a failure repeats; the first differing pixel of a case is
// printed with the case's settings. With VYT_DIGEST_DIR set, every output's
// digest is written too (tests/support/digests.h), for comparing builds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imageops/float_math.h"
#include "standalone/host.h"
#include "standalone/world.h"
#include "tests/reference/reference_effect.h"
#include "tests/support/digests.h"

namespace {

// The effect's control indices.
enum : PF_ParamIndex {
  kAngle = 1,
  kBrightnessGain = 2,
  kSizeVariation = 3,
  kFrontStrength = 5,
  kFrontFade = 6,
  kFrontSharpTail = 7,
  kBackStrength = 10,
  kBackFade = 11,
  kBackSharpTail = 12,
  kNoiseVariation = 15,
  kNoiseType = 16,
  kSeed = 18,
  kOffset = 19,
  kThickness = 20,
};

enum class LayerKind { kNone, kRightSize, kWrongSize };

struct Case {
  int width = 1;
  int height = 1;
  int depth = 8;
  std::uint32_t image_seed = 0;
  bool opaque_ground = false;  // the image's ground is opaque instead of a random choice
  vyt_ref::Controls controls;
  PF_RationalScale downsample{1, 1};    // horizontal: the only factor the effect uses
  PF_RationalScale downsample_y{1, 1};  // vertical: sent, but must change nothing
  A_long full_width = 1;
  A_long full_height = 1;
  LayerKind layer = LayerKind::kNone;
  A_long layer_width = 0;
  A_long layer_height = 0;
  A_long layer_origin_x = 0;
  A_long layer_origin_y = 0;
  A_long input_origin_x = 0;
  A_long input_origin_y = 0;
};

double fixed_value(PF_Fixed f) { return static_cast<double>(f) / 65536.0; }

std::string describe(const Case& c) {
  const vyt_ref::Controls& k = c.controls;
  std::ostringstream s;
  s.precision(17);
  s << c.width << "x" << c.height << " depth " << c.depth << " image seed " << c.image_seed << " downsample "
    << c.downsample.num << "/" << c.downsample.den << " (vertical " << c.downsample_y.num << "/"
    << c.downsample_y.den << ") full " << c.full_width << "x" << c.full_height
    << " input origin (" << c.input_origin_x << "," << c.input_origin_y << ")\n"
    << "  angle " << fixed_value(k.angle) << " (raw " << k.angle << ") gain " << k.brightness_gain
    << " size variation " << fixed_value(k.size_variation) << "\n"
    << "  front: strength " << k.front_strength << " fade " << k.front_fade << " sharp tail "
    << fixed_value(k.front_sharp_tail) << "; back: strength " << k.back_strength << " fade " << k.back_fade
    << " sharp tail " << fixed_value(k.back_sharp_tail) << "\n"
    << "  noise variation " << fixed_value(k.noise_variation) << " type " << k.noise_type << " seed " << k.seed
    << " offset " << fixed_value(k.offset) << " thickness " << k.thickness << "\n";
  if (c.layer == LayerKind::kNone) {
    s << "  no noise layer";
  } else {
    s << "  noise layer " << c.layer_width << "x" << c.layer_height << (c.layer == LayerKind::kWrongSize ? " (wrong size)" : "")
      << " origin (" << c.layer_origin_x << "," << c.layer_origin_y << ")";
  }
  return s.str();
}

std::string pixel_text(const standalone::World& w, int x, int y) {
  char text[200];
  if (w.depth() == 32) {
    const PF_PixelFloat& p = w.pf(x, y);
    std::uint32_t bits[4];
    std::memcpy(&bits[0], &p.alpha, 4);
    std::memcpy(&bits[1], &p.red, 4);
    std::memcpy(&bits[2], &p.green, 4);
    std::memcpy(&bits[3], &p.blue, 4);
    std::snprintf(text, sizeof text, "argb %.9g %.9g %.9g %.9g (bits %08x %08x %08x %08x)", p.alpha, p.red, p.green,
                  p.blue, bits[0], bits[1], bits[2], bits[3]);
  } else {
    std::snprintf(text, sizeof text, "argb %g %g %g %g", w.channel(x, y, 0), w.channel(x, y, 1), w.channel(x, y, 2),
                  w.channel(x, y, 3));
  }
  return text;
}

// ---- Random images ------------------------------------------------------------

float uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}
int uniform_int(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(std::mt19937& rng, double p) { return std::bernoulli_distribution(p)(rng); }

// Stores alpha and colour (0..1; float worlds keep any value) into pixel (x, y).
void put(standalone::World& w, int x, int y, float a, float r, float g, float b) {
  const float argb[4] = {a, r, g, b};
  for (int ch = 0; ch < 4; ++ch) {
    float v = argb[ch];
    if (w.depth() == 8) {
      v = static_cast<float>(static_cast<int>(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f));
    } else if (w.depth() == 16) {
      v = static_cast<float>(static_cast<int>(std::min(std::max(v, 0.0f), 1.0f) * 32768.0f + 0.5f));
    }
    w.set_channel(x, y, ch, v);
  }
}

// Transparent ground (with stray colour), a few opaque shapes with soft or hard
// edges, some partly transparent specks; sometimes all opaque or all empty.
void fill_image(standalone::World& w, std::uint32_t seed, bool opaque_ground) {
  std::mt19937 rng(seed);
  const bool wide_colour = w.depth() == 32 && chance(rng, 0.5);
  auto colour = [&]() { return wide_colour ? uniform(rng, -0.5f, 2.5f) : uniform(rng, 0.0f, 1.0f); };
  const int kind = opaque_ground ? 0 : uniform_int(rng, 0, 9);
  const float ground_alpha = kind == 0 ? 1.0f : kind == 1 ? uniform(rng, 0.05f, 0.9f) : 0.0f;
  for (int y = 0; y < w.height(); ++y) {
    for (int x = 0; x < w.width(); ++x) put(w, x, y, ground_alpha, colour(), colour(), colour());
  }
  if (kind == 2) return;  // nothing visible at all
  const int shapes = uniform_int(rng, 1, 4);
  for (int n = 0; n < shapes; ++n) {
    const float cx = uniform(rng, -2.0f, static_cast<float>(w.width()) + 2.0f);
    const float cy = uniform(rng, -2.0f, static_cast<float>(w.height()) + 2.0f);
    const float rx = uniform(rng, 0.5f, std::max(1.0f, static_cast<float>(w.width()) * 0.4f));
    const float ry = uniform(rng, 0.5f, std::max(1.0f, static_cast<float>(w.height()) * 0.4f));
    const bool disc = chance(rng, 0.5);
    const float soft = chance(rng, 0.5) ? uniform(rng, 0.5f, 4.0f) : 0.0f;
    const float peak = chance(rng, 0.7) ? 1.0f : uniform(rng, 0.2f, 1.0f);
    const float r = colour(), g = colour(), b = colour();
    const bool gradient = chance(rng, 0.4);
    for (int y = 0; y < w.height(); ++y) {
      for (int x = 0; x < w.width(); ++x) {
        const float dx = (static_cast<float>(x) - cx) / rx;
        const float dy = (static_cast<float>(y) - cy) / ry;
        // Signed distance (in pixels, roughly) inside the shape's edge.
        const float inside = disc ? (1.0f - std::sqrt(dx * dx + dy * dy)) * std::min(rx, ry)
                                  : std::min(1.0f - std::fabs(dx), 1.0f - std::fabs(dy)) * std::min(rx, ry);
        float a = soft > 0.0f ? std::min(std::max(inside / soft, 0.0f), 1.0f) : (inside >= 0.0f ? 1.0f : 0.0f);
        if (a <= 0.0f) continue;
        a *= peak;
        const float shade = gradient ? static_cast<float>(x) / static_cast<float>(w.width()) : 1.0f;
        put(w, x, y, a, r * shade, g, b * (1.0f - 0.5f * shade));
      }
    }
  }
  const int specks = uniform_int(rng, 0, w.width() * w.height() / 20 + 1);
  for (int n = 0; n < specks; ++n) {
    const int x = uniform_int(rng, 0, w.width() - 1);
    const int y = uniform_int(rng, 0, w.height() - 1);
    const float a = uniform(rng, 0.0f, 1.0f);
    const float r = colour(), g = colour(), b = colour();
    put(w, x, y, a, r, g, b);
  }
}

// A noise layer: smooth brightness waves with some alpha holes.
void fill_layer(standalone::World& w, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const float top = w.depth() == 32 && chance(rng, 0.5) ? 2.0f : 1.0f;
  const float fx = uniform(rng, 0.05f, 0.8f), fy = uniform(rng, 0.05f, 0.8f);
  for (int y = 0; y < w.height(); ++y) {
    for (int x = 0; x < w.width(); ++x) {
      const float wave = 0.5f + 0.5f * float_math::sin(fx * static_cast<float>(x) + fy * static_cast<float>(y));
      const float a = chance(rng, 0.1) ? uniform(rng, 0.0f, 1.0f) : 1.0f;
      put(w, x, y, a, wave * top, uniform(rng, 0.0f, top), (1.0f - wave) * top);
    }
  }
}

// ---- Random cases -------------------------------------------------------------

PF_Fixed fixed_with_fraction(std::mt19937& rng, int whole) {
  return static_cast<PF_Fixed>(static_cast<std::uint32_t>(whole) << 16) + uniform_int(rng, 0, 65535);
}

PF_Fixed percent(std::mt19937& rng, double p_zero) {
  if (chance(rng, p_zero)) return 0;
  if (chance(rng, 0.1)) return fixed_with_fraction(rng, 0);  // below 1 %: reads as 0
  return std::min(fixed_with_fraction(rng, uniform_int(rng, 0, 100)), static_cast<PF_Fixed>(100 << 16));
}

// A Noise Layer of the size that the effect uses for the case's frame.
void give_right_size_layer(Case& c) {
  vyt_ref::Frame frame;
  frame.downsample_x = c.downsample;
  frame.full_width = c.full_width;
  frame.full_height = c.full_height;
  vyt_ref::noise_layer_size(frame, &c.layer_width, &c.layer_height);
  c.layer = LayerKind::kRightSize;
}

struct Sizes {
  int width, height;
};

Case random_case(std::mt19937& rng, const std::vector<Sizes>& sizes, int max_strength) {
  Case c;
  const Sizes size = sizes[static_cast<std::size_t>(uniform_int(rng, 0, static_cast<int>(sizes.size()) - 1))];
  c.width = size.width;
  c.height = size.height;
  const int depths[3] = {8, 16, 32};
  c.depth = depths[uniform_int(rng, 0, 2)];
  c.image_seed = static_cast<std::uint32_t>(rng());

  vyt_ref::Controls& k = c.controls;
  int angle = uniform_int(rng, -400, 400);
  if (chance(rng, 0.2)) angle = 45 * uniform_int(rng, -8, 8);
  k.angle = fixed_with_fraction(rng, angle);
  if (chance(rng, 0.15)) k.angle = static_cast<PF_Fixed>(static_cast<std::uint32_t>(angle) << 16);
  const double gains[] = {1.0, 0.0, 0.5, 2.0, 10.0};
  k.brightness_gain = chance(rng, 0.5) ? gains[uniform_int(rng, 0, 4)] : std::uniform_real_distribution<double>(0, 10)(rng);
  k.size_variation = percent(rng, 0.5);
  k.front_strength = chance(rng, 0.25) ? 0 : uniform_int(rng, 1, max_strength);
  k.back_strength = chance(rng, 0.25) ? 0 : uniform_int(rng, 1, max_strength);
  k.front_fade = chance(rng, 0.4) ? 0 : uniform_int(rng, 1, 100);
  k.back_fade = chance(rng, 0.4) ? 0 : uniform_int(rng, 1, 100);
  k.front_sharp_tail = percent(rng, 0.5);
  k.back_sharp_tail = percent(rng, 0.5);
  k.noise_variation = percent(rng, 0.3);
  k.noise_type = uniform_int(rng, 1, 3);
  k.seed = uniform_int(rng, 1, 1000);
  k.offset = fixed_with_fraction(rng, uniform_int(rng, -1000, 1000));
  k.thickness = chance(rng, 0.3) ? std::uniform_real_distribution<double>(1, 100)(rng)
                                 : std::uniform_real_distribution<double>(1, 8)(rng);
  if (chance(rng, 0.05)) k.front_strength = k.back_strength = k.front_fade = k.back_fade = 0;

  const int den = chance(rng, 0.6) ? 1 : uniform_int(rng, 2, 3);
  c.downsample = PF_RationalScale{1, static_cast<A_u_long>(den)};
  c.downsample_y = chance(rng, 0.8) ? c.downsample : PF_RationalScale{1, static_cast<A_u_long>(uniform_int(rng, 1, 4))};
  c.full_width = c.width * den - uniform_int(rng, 0, den - 1);
  c.full_height = c.height * den - uniform_int(rng, 0, den - 1);
  if (chance(rng, 0.2)) {
    c.input_origin_x = uniform_int(rng, -3, 3);
    c.input_origin_y = uniform_int(rng, -3, 3);
  }

  const int layer = uniform_int(rng, 0, 9);
  if (layer >= 3) {
    give_right_size_layer(c);
    if (layer == 3) {
      c.layer = LayerKind::kWrongSize;
      if (chance(rng, 0.5)) {
        c.layer_width += chance(rng, 0.5) || c.layer_width == 1 ? 1 : -1;
      } else {
        c.layer_height += chance(rng, 0.5) || c.layer_height == 1 ? 1 : -1;
      }
    }
    if (chance(rng, 0.4)) {
      c.layer_origin_x = uniform_int(rng, -4, 4);
      c.layer_origin_y = uniform_int(rng, -4, 4);
    }
  }
  return c;
}

// ---- Running a case -----------------------------------------------------------

class CrossCheck : public ::testing::Test {
 protected:
  CrossCheck() : host(standalone::load_module(standalone::default_module_path())) {}

  void SetUp() override { ASSERT_EQ(host.setup(), PF_Err_NONE); }

  void set_controls(const vyt_ref::Controls& k) {
    host.set_fixed_raw(kAngle, k.angle);
    host.set(kBrightnessGain, k.brightness_gain);
    host.set_fixed_raw(kSizeVariation, k.size_variation);
    host.set(kFrontStrength, k.front_strength);
    host.set(kFrontFade, k.front_fade);
    host.set_fixed_raw(kFrontSharpTail, k.front_sharp_tail);
    host.set(kBackStrength, k.back_strength);
    host.set(kBackFade, k.back_fade);
    host.set_fixed_raw(kBackSharpTail, k.back_sharp_tail);
    host.set_fixed_raw(kNoiseVariation, k.noise_variation);
    host.set(kNoiseType, k.noise_type);
    host.set(kSeed, k.seed);
    host.set_fixed_raw(kOffset, k.offset);
    host.set(kThickness, k.thickness);
  }

  // Renders the case with the module and the reference; true when every
  // pixel has the same bits. On a difference, reports the first differing
  // pixel.
  bool run(const Case& c, bool* changed, const standalone::World* image = nullptr) {
    standalone::World input(c.width, c.height, c.depth);
    if (image != nullptr) {
      input = *image;
    } else {
      fill_image(input, c.image_seed, c.opaque_ground);
    }
    input.set_origin(c.input_origin_x, c.input_origin_y);
    standalone::World layer;
    if (c.layer != LayerKind::kNone) {
      layer = standalone::World(c.layer_width, c.layer_height, c.depth);
      fill_layer(layer, c.image_seed ^ 0x5a5a5a5au);
      layer.set_origin(c.layer_origin_x, c.layer_origin_y);
    }

    set_controls(c.controls);
    standalone::RenderRequest request;
    request.input = &input;
    request.noise_layer = c.layer == LayerKind::kNone ? nullptr : &layer;
    request.depth = c.depth;
    request.downsample_x = c.downsample;
    request.downsample_y = c.downsample_y;
    request.full_width = c.full_width;
    request.full_height = c.full_height;
    // The module smears with its vector loops, or with the plain ones when
    // CTest runs this program again with VYT_SCALAR_SMEAR set: both must
    // match the reference.
    standalone::World module_out(c.width, c.height, c.depth);
    const PF_Err err = host.render(request, module_out);
    if (err != PF_Err_NONE) {
      ADD_FAILURE() << "the module's render failed with " << err << "\n" << describe(c);
      return false;
    }
    const int pixel_bytes = standalone::bytes_per_pixel(c.depth);
    std::uint64_t digest = vyt_test::kFnvOffset;
    for (int y = 0; y < c.height; ++y) {
      digest = vyt_test::fnv1a(digest, module_out.row(y), static_cast<std::size_t>(c.width) * pixel_bytes);
    }
    digests.add(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth), digest);

    vyt_ref::Frame frame;
    frame.input = &input.def();
    frame.depth = c.depth;
    frame.noise_layer = c.layer == LayerKind::kNone ? nullptr : &layer.def();
    frame.downsample_x = c.downsample;
    frame.full_width = c.full_width;
    frame.full_height = c.full_height;
    standalone::World reference_out(c.width, c.height, c.depth);
    vyt_ref::render_reference(c.controls, frame, reference_out.def());

    *changed = !reference_out.same_pixels(input);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const std::uint8_t* a = module_out.row(y) + static_cast<std::size_t>(x) * pixel_bytes;
        const std::uint8_t* b = reference_out.row(y) + static_cast<std::size_t>(x) * pixel_bytes;
        if (std::memcmp(a, b, static_cast<std::size_t>(pixel_bytes)) != 0) {
          ADD_FAILURE() << "first difference at pixel (" << x << ", " << y << ")\n  module:    "
                        << pixel_text(module_out, x, y) << "\n  reference: " << pixel_text(reference_out, x, y)
                        << "\n  input:     " << pixel_text(input, x, y) << "\n" << describe(c);
          return false;
        }
      }
    }
    return true;
  }

  // Runs `count` random cases; stops reporting after a few failing ones.
  // `adjust` may change each case after it is drawn.
  void run_cases(std::uint32_t seed, int count, const std::vector<Sizes>& sizes, int max_strength,
                 const std::function<void(Case&, std::mt19937&)>& adjust = nullptr) {
    std::mt19937 rng(seed);
    int failed = 0;
    int changed = 0;
    for (int i = 0; i < count && failed < 5; ++i) {
      Case c = random_case(rng, sizes, max_strength);
      if (adjust) adjust(c, rng);
      bool smeared = false;
      if (!run(c, &smeared)) {
        ++failed;
        std::printf("  (case %d of seed %u)\n", i, seed);
      }
      changed += smeared ? 1 : 0;
    }
    EXPECT_EQ(failed, 0);
    // Most cases must actually change the image, or the comparison proves little.
    EXPECT_GT(changed, count / 2);
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }

  standalone::Host host;
  vyt_test::DigestFile digests{std::string("cross_check.") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

const std::vector<Sizes> kSmallSizes = {{1, 1}, {3, 2}, {2, 3}, {5, 5}, {12, 1}, {1, 9}, {17, 11}, {40, 31}, {64, 48}};

TEST_F(CrossCheck, RandomImagesAndSettingsMatchBitForBit) { run_cases(20261215u, 300, kSmallSizes, 60); }

TEST_F(CrossCheck, LongSmearsOnWiderImagesMatchBitForBit) {
  run_cases(777u, 24, {{160, 12}, {12, 120}, {96, 40}}, 400);
}

TEST_F(CrossCheck, MediumFramesMatchBitForBit) { run_cases(2026u, 3, {{240, 180}, {181, 250}}, 200); }

TEST_F(CrossCheck, VideoSizedFramesMatchBitForBit) { run_cases(640u, 4, {{640, 360}, {360, 640}}, 300); }

// Strengths near the top of the range: the smear counts (length times factor,
// truncated) are then fine enough to show a difference in the last bit of a
// noise value, taper or size factor.
TEST_F(CrossCheck, StrengthsUpTo4000MatchBitForBit) { run_cases(4000u, 12, {{300, 6}, {6, 300}, {200, 40}}, 4000); }

// The noise reaches the output only through those truncated counts, so long
// smears over many visible pixels are what shows its last bits.
TEST_F(CrossCheck, LongSmearsUnderNoiseMatchBitForBit) {
  run_cases(9001u, 50, {{200, 40}, {120, 60}}, 4000, [](Case& c, std::mt19937& rng) {
    c.depth = 32;
    c.opaque_ground = true;
    c.controls.front_strength = uniform_int(rng, 1000, 4000);
    c.controls.back_strength = uniform_int(rng, 1000, 4000);
    // At 100 % the noise value is the length factor itself, every bit of it.
    c.controls.noise_variation =
        chance(rng, 0.5) ? (100 << 16) : fixed_with_fraction(rng, uniform_int(rng, 20, 99));
    // An Angle of -90 degrees turns by exactly 0: the noise reaches the blur unresampled.
    if (chance(rng, 0.35)) c.controls.angle = -90 * 65536;
    // Noise from a layer of the right size, Smooth noise and Block noise, 2 : 2 : 1.
    const int types[5] = {3, 3, 1, 1, 2};
    c.controls.noise_type = types[uniform_int(rng, 0, 4)];
    if (c.controls.noise_type == 3 && c.layer != LayerKind::kRightSize) give_right_size_layer(c);
    c.controls.size_variation = 0;
    c.controls.brightness_gain = 1.0;  // no colour limited at 1, so every colour bit shows
    if (chance(rng, 0.5)) c.controls.front_sharp_tail = c.controls.back_sharp_tail = 0;
  });
}

// Cells of one pixel on frames far wider than tall, and far taller than
// wide: the noise grid is made only where the turned frame lies, with the
// values of the whole grid; every noise type, at any angle.
TEST_F(CrossCheck, ThinNoiseOnWideAndTallFramesMatchesBitForBit) {
  int n = 0;
  run_cases(1600u, 18, {{500, 4}, {4, 500}, {320, 9}}, 300, [&n](Case& c, std::mt19937& rng) {
    c.controls.thickness = chance(rng, 0.7) ? 1.0 : std::uniform_real_distribution<double>(1, 3)(rng);
    c.controls.noise_type = 1 + n % 3;  // Smooth, Block, Layer in turn
    ++n;
    if (c.controls.noise_type == 3 && c.layer != LayerKind::kRightSize) give_right_size_layer(c);
    c.controls.noise_variation = chance(rng, 0.5) ? (100 << 16) : fixed_with_fraction(rng, uniform_int(rng, 20, 99));
    if (c.controls.front_strength == 0 && c.controls.back_strength == 0) c.controls.front_strength = 50;
  });
}

// Seed 275 with an Offset of -422 degrees puts one cell's table position just
// below 0, where adding the table length rounds to the length itself; that
// cell lies under input pixel (8, 7) of a 17 x 11 frame (working image 25 x 25,
// margins 4 and 7, cells of one pixel). The position reads the table's last
// entry, and with Noise Variation 100 % that value sets the pixel's smear.
TEST_F(CrossCheck, NoiseTablePositionWrappingOntoTheEndReadsTheLastEntry) {
  Case c;
  c.width = 17;
  c.height = 11;
  c.depth = 32;
  c.full_width = 17;
  c.full_height = 11;
  vyt_ref::Controls& k = c.controls;
  k.angle = -90 * 65536;  // blur along the rows, no resampling
  k.front_strength = 8;  // short enough that the count shows inside the frame
  k.back_strength = 8;
  k.noise_variation = 100 << 16;
  k.noise_type = 2;  // Block: one cell per pixel
  k.seed = 275;
  k.offset = -422 * 65536;
  k.thickness = 1.0;
  standalone::World image(c.width, c.height, c.depth);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      put(image, x, y, 1.0f, static_cast<float>(x) / 16.0f, static_cast<float>(x % 3) / 2.0f, x == 8 ? 1.0f : 0.0f);
    }
  }
  bool changed = false;
  EXPECT_TRUE(run(c, &changed, &image));
  EXPECT_TRUE(changed);
}

}  // namespace
