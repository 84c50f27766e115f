/*
 * Checks rotate_rgba, rotate_scalar and the per-instruction-set kernels behind the turn, for
 * value, for bits and for which pixels they leave alone. Small sources are turned into buffers
 * prefilled with a known value, and each destination pixel is compared with a source position
 * worked out in the test by the same inverse mapping about (width / 2, height / 2). Pixels whose
 * four taps do not all lie inside the outer ring's rule must keep the prefill. Tolerances are used
 * where rounding may differ, while the later tests compare whole buffers by memcmp, against
 * reference_taps, between thread counts, and between vector and plain kernels.
 */
#include "imageops/rotate.h"

#include <gtest/gtest.h>
#include <math.h>
#include <omp.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imageops/float_math.h"
#include "imageops/turn_kernels.h"

namespace {

// Lies outside the 0 to 1 range of random_image, so a written pixel of such a source cannot pass
// for an unwritten one.
constexpr float kUntouched = 7.0f;  // what the destination held before the call

struct Image {
  A_long width;
  A_long height;
  std::vector<float> px;  // four floats per pixel

  // Sizes must not be negative: the product is formed as A_long and then converted to size_t,
  // where a negative one becomes huge. The test of degenerate sizes therefore uses plain vectors.
  Image(A_long w, A_long h, float fill = 0.0f) : width(w), height(h), px(static_cast<std::size_t>(w * h * 4), fill) {}
  float* at(A_long x, A_long y) { return &px[static_cast<std::size_t>((y * width + x) * 4)]; }
};

// Along a row one pixel in five becomes transparent, in row 0 columns 0, 5, 10 and so on. Their
// colours stay random, so a turn that forgets to weight colour by alpha gives visibly different
// results.
Image random_image(A_long w, A_long h, unsigned seed) {
  Image img(w, h);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      float* p = img.at(x, y);
      for (int c = 0; c < 4; ++c) p[c] = dist(gen);
      if ((x * 7 + y * 3) % 5 == 0) p[3] = 0.0f;  // some fully transparent pixels
    }
  }
  return img;
}

bool on_ring(const Image& img, A_long x, A_long y) {
  return x == 0 || y == 0 || x == img.width - 1 || y == img.height - 1;
}

// At angle 0 each sample falls exactly on a pixel, so one tap has weight 1 and the others 0. A 5 x
// 5 image has its middle 3 x 3 pixels written; the 16 around them keep the prefill.
TEST(RotateRgba, ZeroAngleKeepsInteriorAndLeavesOuterRing) {
  for (auto size : {std::pair<A_long, A_long>{5, 5}, {6, 6}, {7, 4}, {4, 9}}) {
    const Image src = random_image(size.first, size.second, 3);
    Image dst(size.first, size.second, kUntouched);
    rotate_rgba(src.px.data(), dst.px.data(), src.width, src.height, 0.0f);
    for (A_long y = 0; y < src.height; ++y) {
      for (A_long x = 0; x < src.width; ++x) {
        // at() has no const form; the cast is for reading only.
        const float* s = const_cast<Image&>(src).at(x, y);
        const float* d = dst.at(x, y);
        if (on_ring(src, x, y)) {
          for (int c = 0; c < 4; ++c) EXPECT_EQ(d[c], kUntouched) << x << "," << y;
        } else if (s[3] == 0.0f) {
          // A transparent source pixel gives zero in all four channels, although its colour in the
          // source is not zero.
          for (int c = 0; c < 4; ++c) EXPECT_EQ(d[c], 0.0f) << x << "," << y;
        } else {
          EXPECT_EQ(d[3], s[3]) << x << "," << y;
          // Alpha is exact because it is multiplied by 1, but colour passes through a
          // multiplication by alpha and by its reciprocal, which may round.
          for (int c = 0; c < 3; ++c) EXPECT_NEAR(d[c], s[c], 1e-6f) << x << "," << y;
        }
      }
    }
  }
}

// One channel has no alpha to divide by, so a weight of 1 returns the source value bit for bit and
// the comparison can be exact.
TEST(RotateScalar, ZeroAngleCopiesInteriorExactly) {
  const A_long w = 6, h = 5;
  std::vector<float> src(w * h), dst(w * h, kUntouched);
  for (A_long i = 0; i < w * h; ++i) src[i] = 0.1f * static_cast<float>(i) + 0.013f;
  rotate_scalar(src.data(), dst.data(), w, h, 0.0f);
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      const bool ring = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      EXPECT_EQ(dst[y * w + x], ring ? kUntouched : src[y * w + x]) << x << "," << y;
    }
  }
}

// A written pixel needs a column x0 with 0 < x0 < width - 1, and likewise a row, which takes a
// size of at least 3. Width 2 would need 0 < x0 < 1.
TEST(Rotate, SizesOfTwoOrLessWriteNothing) {
  for (auto size : {std::pair<A_long, A_long>{1, 1}, {2, 2}, {2, 9}, {9, 2}, {0, 5}, {5, 0}, {-3, 5}}) {
    for (float angle : {0.0f, 0.7f, 3.1f}) {
      const std::size_t count = static_cast<std::size_t>(std::max(0, size.first) * std::max(0, size.second));
      // Four spare floats keep the buffers non-empty when the count is 0, and would show a write
      // just past the image. Both turns share dst, so one check covers them.
      std::vector<float> src(count * 4 + 4, 1.0f), dst(count * 4 + 4, kUntouched);
      rotate_rgba(src.data(), dst.data(), size.first, size.second, angle);
      rotate_scalar(src.data(), dst.data(), size.first, size.second, angle);
      for (float v : dst) ASSERT_EQ(v, kUntouched) << size.first << "x" << size.second << " angle " << angle;
    }
  }
}

// Turning by pi maps (x, y) to (2cx - x, 2cy - y): the centre is the pixel
// (width / 2, height / 2), not the geometric centre of an even size.
TEST(RotateScalar, HalfTurnIsAboutTheCentrePixel) {
  struct Case {
    A_long w, h, cx, cy;
  };
  for (const Case c : {Case{5, 5, 2, 2}, Case{6, 6, 3, 3}, Case{7, 6, 3, 3}, Case{6, 7, 3, 3}}) {
    std::vector<float> src(c.w * c.h), dst(c.w * c.h, kUntouched);
    for (A_long i = 0; i < c.w * c.h; ++i) src[i] = static_cast<float>(i);
    rotate_scalar(src.data(), dst.data(), c.w, c.h, 3.14159265f);
    for (A_long y = 0; y < c.h; ++y) {
      for (A_long x = 0; x < c.w; ++x) {
        // In the 6 x 6 case the centre is (3, 3), so destination (1, 1) reads source (5, 5) and
        // destination (3, 3) reads itself.
        const A_long sx = 2 * c.cx - x, sy = 2 * c.cy - y;
        const float v = dst[y * c.w + x];
        // Taps right at the ring may round to either side of it; look inside.
        if (sx >= 2 && sx <= c.w - 3 && sy >= 2 && sy <= c.h - 3) {
          // The float nearest pi is not pi, so a sample meant for column 2 may land slightly below
          // it and truncate to 1. That is still inside, and the weight near 1 on the next tap
          // brings the value back within the tolerance.
          EXPECT_NEAR(v, src[sy * c.w + sx], 1e-4f) << c.w << "x" << c.h << " at " << x << "," << y;
        } else if (sx < -1 || sx > c.w || sy < -1 || sy > c.h) {
          EXPECT_EQ(v, kUntouched) << c.w << "x" << c.h << " at " << x << "," << y;
        }
      }
    }
  }
}

// Bilinear interpolation reproduces a linear ramp, so every tap must carry
// the weight of its own corner.
TEST(Rotate, LinearRampIsInterpolatedExactlyEnough) {
  const A_long w = 31, h = 24;
  const float angle = 0.37f;
  std::vector<float> scalar_src(w * h), scalar_dst(w * h, 0.0f);
  Image rgba_src(w, h), rgba_dst(w, h);
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      // One step right adds 1 and one step down adds 0.25, so swapping the horizontal and vertical
      // weights changes the result.
      const float ramp = static_cast<float>(x) + 0.25f * static_cast<float>(y);
      scalar_src[y * w + x] = ramp;
      float* p = rgba_src.at(x, y);
      p[0] = ramp;
      p[1] = 2.0f * ramp;
      p[2] = -ramp;
      // With alpha 1 everywhere the alpha sum is close to 1, and the colours reduce to plain
      // bilinear interpolation.
      p[3] = 1.0f;
    }
  }
  rotate_scalar(scalar_src.data(), scalar_dst.data(), w, h, angle);
  rotate_rgba(rgba_src.px.data(), rgba_dst.px.data(), w, h, angle);
  const float c = float_math::cos(angle), s = float_math::sin(angle);
  int written = 0;
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      const float dx = static_cast<float>(x - w / 2), dy = static_cast<float>(y - h / 2);
      // The mapping runs from destination to source: the offset from the centre pixel is turned,
      // then the centre is added back.
      const float sx = dx * c - dy * s + static_cast<float>(w / 2);
      const float sy = dx * s + dy * c + static_cast<float>(h / 2);
      // Pixels are written for sx from 1 up to, but not including, w - 1. The extra 0.01 skips
      // samples so near a limit that rounding decides whether they are written.
      if (!(sx > 1.01f && sx < static_cast<float>(w) - 1.01f && sy > 1.01f && sy < static_cast<float>(h) - 1.01f)) {
        continue;
      }
      ++written;
      const float ramp = sx + 0.25f * sy;
      EXPECT_NEAR(scalar_dst[y * w + x], ramp, 1e-4f) << x << "," << y;
      const float* d = rgba_dst.at(x, y);
      EXPECT_NEAR(d[0], ramp, 1e-4f);
      EXPECT_NEAR(d[1], 2.0f * ramp, 2e-4f);
      EXPECT_NEAR(d[2], -ramp, 1e-4f);
      EXPECT_NEAR(d[3], 1.0f, 1e-6f);
    }
  }
  // Guards against a pass with little compared: more than 372 of the 744 pixels must have been
  // checked.
  EXPECT_GT(written, w * h / 2);
}

TEST(RotateRgba, OnlyOpaqueTapGivesItsWeightAsAlphaAndItsColour) {
  const A_long w = 9, h = 9;
  const float angle = 0.3f;
  // Find where destination (5, 4) samples, then make its top-left tap the one
  // opaque pixel of an image whose transparent pixels carry loud colours.
  const float c = float_math::cos(angle), s = float_math::sin(angle);
  // The offset from centre (4, 4) is (1, 0), so the sample lies near (4.955, 4.296). Its top-left
  // tap is (4, 4), with weight about 0.045 x 0.704 = 0.031.
  const float sx = (1.0f * c - 0.0f * s) + 4.0f;
  const float sy = (1.0f * s + 0.0f * c) + 4.0f;
  const A_long x0 = static_cast<A_long>(sx), y0 = static_cast<A_long>(sy);
  const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
  // Positive fractions ensure that the other taps have weight too, so the loud colours would show
  // if their alpha were ignored.
  ASSERT_GT(fx, 0.0f);
  ASSERT_GT(fy, 0.0f);

  Image src(w, h);
  for (float& v : src.px) v = 50.0f;
  for (A_long y = 0; y < h; ++y)
    for (A_long x = 0; x < w; ++x) src.at(x, y)[3] = 0.0f;
  float* opaque = src.at(x0, y0);
  opaque[0] = 0.2f;
  opaque[1] = 0.4f;
  opaque[2] = 0.6f;
  opaque[3] = 1.0f;

  Image dst(w, h);
  rotate_rgba(src.px.data(), dst.px.data(), w, h, angle);
  const float* d = dst.at(5, 4);
  EXPECT_EQ(d[3], (1.0f - fx) * (1.0f - fy));
  // The colour is divided by the summed alpha, so it comes back at full strength though the alpha
  // is only about 0.031.
  EXPECT_NEAR(d[0], 0.2f, 1e-6f);
  EXPECT_NEAR(d[1], 0.4f, 1e-6f);
  EXPECT_NEAR(d[2], 0.6f, 1e-6f);

  // Far from the opaque pixel every tap is transparent: nothing at all.
  const float* far = dst.at(1, 7);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(far[ch], 0.0f);
}

// The pixel lies about 10 from the centre (20, 18), near enough to stay inside the image through
// both turns. Each turn spreads it over neighbouring pixels, so its place is judged by the largest
// alpha.
TEST(RotateRgba, TurningBackReturnsAnOpaquePixelToItsPlace) {
  const A_long w = 41, h = 36;
  Image src(w, h);
  float* p = src.at(27, 11);
  p[0] = 0.9f;
  p[1] = 0.5f;
  p[2] = 0.1f;
  p[3] = 1.0f;
  Image turned(w, h), back(w, h);
  const float angle = 0.83f;
  rotate_rgba(src.px.data(), turned.px.data(), w, h, angle);
  rotate_rgba(turned.px.data(), back.px.data(), w, h, -angle);

  // Starting at -1 makes an entirely transparent result fail the position checks.
  A_long best_x = -1, best_y = -1;
  float best = 0.0f, total = 0.0f;
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      const float* d = back.at(x, y);
      total += d[3];
      if (d[3] > best) {
        best = d[3];
        best_x = x;
        best_y = y;
      }
      if (d[3] > 0.0f) {  // the only colour around is the pixel's own
        EXPECT_NEAR(d[0], 0.9f, 1e-5f);
        EXPECT_NEAR(d[1], 0.5f, 1e-5f);
        EXPECT_NEAR(d[2], 0.1f, 1e-5f);
      }
    }
  }
  EXPECT_EQ(best_x, 27);
  EXPECT_EQ(best_y, 11);
  EXPECT_GT(best, 0.1f);
  // The alpha one source pixel hands out depends on where the destination samples fall around it
  // and need not sum to exactly 1, hence the wide tolerance.
  EXPECT_NEAR(total, 1.0f, 0.3f);  // smoothed, not lost
}

// Reference arithmetic for one destination pixel, step by step: the sums run
// over the taps (x0 + 1, y0), (x0, y0), (x0, y0 + 1), (x0 + 1, y0 + 1).
struct ReferenceTaps {
  // When false, the indices and weights below are all zero and must not be used.
  bool inside;
  // For RGBA data these are multiplied by 4 and the channel is added.
  std::size_t i00, i10, i01, i11;  // pixel indices
  float w00, w10, w01, w11;
};

ReferenceTaps reference_taps(A_long w, A_long h, A_long x, A_long y, float angle) {
  const float c = float_math::cos(angle), s = float_math::sin(angle);
  const A_long cx = w / 2, cy = h / 2;
  const float dx = static_cast<float>(x - cx), dy = static_cast<float>(y - cy);
  // The grouping matters: the turned offset is rounded before the centre is added, and another
  // order could change the last bits.
  const float sx = (dx * c - dy * s) + static_cast<float>(cx);
  const float sy = (dx * s + dy * c) + static_cast<float>(cy);
  ReferenceTaps t{};
  const A_long x0 = static_cast<A_long>(sx), y0 = static_cast<A_long>(sy);
  // The cast truncates toward zero, so -0.4 becomes 0, which the strict lower limit rejects. The
  // upper limit keeps x0 + 1 and y0 + 1 within the image; for width 37, x0 runs from 1 to 35.
  t.inside = 0 < x0 && x0 < w - 1 && 0 < y0 && y0 < h - 1;
  if (!t.inside) return t;
  const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
  t.i00 = static_cast<std::size_t>(y0 * w + x0);
  t.i10 = t.i00 + 1;
  t.i01 = t.i00 + static_cast<std::size_t>(w);
  t.i11 = t.i01 + 1;
  t.w00 = (1.0f - fx) * (1.0f - fy);
  t.w10 = fx * (1.0f - fy);
  t.w01 = (1.0f - fx) * fy;
  t.w11 = fx * fy;
  return t;
}

// Unlike ==, this tells +0 from -0 and accepts two NaNs of equal bits.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Rotate, BitsMatchStepByStepArithmetic) {
  const A_long w = 37, h = 30;
  const float angle = -1.1f;
  const Image src = random_image(w, h, 17);
  std::vector<float> scalar_src(w * h);
  for (A_long i = 0; i < w * h; ++i) scalar_src[i] = src.px[static_cast<std::size_t>(i * 4 + 1)] * 3.7f;
  Image dst(w, h, kUntouched);
  std::vector<float> scalar_dst(w * h, kUntouched);
  rotate_rgba(src.px.data(), dst.px.data(), w, h, angle);
  rotate_scalar(scalar_src.data(), scalar_dst.data(), w, h, angle);

  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      const ReferenceTaps t = reference_taps(w, h, x, y, angle);
      const float* d = dst.at(x, y);
      const float sd = scalar_dst[static_cast<std::size_t>(y * w + x)];
      if (!t.inside) {
        ASSERT_EQ(d[3], kUntouched) << x << "," << y;
        ASSERT_EQ(sd, kUntouched) << x << "," << y;
        continue;
      }
      const float* S = scalar_src.data();
      // Float addition is not associative, so the taps are summed in the order stated above
      // ReferenceTaps; a different order could fail the bit comparison.
      const float scalar = t.w10 * S[t.i10] + t.w00 * S[t.i00] + t.w01 * S[t.i01] + t.w11 * S[t.i11];
      ASSERT_TRUE(same_bits(sd, scalar)) << x << "," << y;

      const float* P = src.px.data();
      float w00 = t.w00 * P[t.i00 * 4 + 3], w10 = t.w10 * P[t.i10 * 4 + 3];
      float w01 = t.w01 * P[t.i01 * 4 + 3], w11 = t.w11 * P[t.i11 * 4 + 3];
      const float e = w10 + w00 + w01 + w11;
      ASSERT_TRUE(same_bits(d[3], e)) << x << "," << y;
      // Alphas here are never negative, so a zero sum means four zero weights. Skipping the
      // reciprocal avoids infinity times zero, and the colour sums come out as 0.
      if (e != 0.0f) {
        // Multiplying by the reciprocal can round differently from dividing, so the reference does
        // it the same way.
        const float inv = 1.0f / e;
        w00 *= inv;
        w10 *= inv;
        w01 *= inv;
        w11 *= inv;
      }
      for (int ch = 0; ch < 3; ++ch) {
        const float colour =
            w10 * P[t.i10 * 4 + ch] + w00 * P[t.i00 * 4 + ch] + w01 * P[t.i01 * 4 + ch] + w11 * P[t.i11 * 4 + ch];
        ASSERT_TRUE(same_bits(d[ch], colour)) << x << "," << y << " channel " << ch;
      }
    }
  }
}

TEST(Rotate, SameBitsWithOneAndTwoThreads) {
  const A_long w = 203, h = 157;
  const Image src = random_image(w, h, 11);
  std::vector<float> scalar_src(w * h);
  for (A_long i = 0; i < w * h; ++i) scalar_src[i] = src.px[static_cast<std::size_t>(i * 4)];

  const int saved = omp_get_max_threads();
  std::vector<float> rgba[2], scalar[2];
  for (int threads = 1; threads <= 2; ++threads) {
    omp_set_num_threads(threads);
    // Fresh zeros for each run make pixels outside the source equal in both, so whole buffers can
    // be compared.
    rgba[threads - 1].assign(src.px.size(), 0.0f);
    scalar[threads - 1].assign(scalar_src.size(), 0.0f);
    rotate_rgba(src.px.data(), rgba[threads - 1].data(), w, h, 2.2f);
    rotate_scalar(scalar_src.data(), scalar[threads - 1].data(), w, h, 2.2f);
  }
  // The thread count is global to the process and is restored before the checks, so later tests
  // run with the former setting.
  omp_set_num_threads(saved);
  EXPECT_EQ(std::memcmp(rgba[0].data(), rgba[1].data(), rgba[0].size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(scalar[0].data(), scalar[1].data(), scalar[0].size() * sizeof(float)), 0);
}

// A source for the kernels' comparison: random pixels, some fully
// transparent, a block of +0 pixels (the empty parts of sparse frames),
// transparent pixels that keep a colour, negative colours, and pixels whose
// alpha or colour is not a number.
Image mixed_image(A_long w, A_long h, unsigned seed) {
  Image img = random_image(w, h, seed);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (A_long y = 0; y < h; ++y) {
    for (A_long x = 0; x < w; ++x) {
      float* p = img.at(x, y);
      // This branch comes first, so the top-left quarter stays entirely +0 whatever the patterns
      // below would select.
      if (x < w / 2 && y < h / 2) {
        p[0] = p[1] = p[2] = p[3] = 0.0f;
      } else if ((x + y) % 11 == 0) {
        p[0] = -p[0];
      } else if ((x * 5 + y) % 23 == 0) {
        // The channel varies with the position: in a 37 x 30 image pixel (20, 15) gets it in
        // channel 35 % 4 = 3, the alpha.
        p[(x + y) % 4] = nan;
      } else if ((x + 2 * y) % 13 == 0) {
        p[3] = 0.0f;
      }
    }
  }
  return img;
}

// Every instruction set that the turn was compiled for and this processor
// runs against the plain loops, on sizes that are no whole number of vectors
// and runs that start and end anywhere in the row, with pixels outside the
// source left alone and made zero.
TEST(TurnKernels, EveryVectorRunGivesThePlainRunsBits) {
  std::size_t count = 0;
  const TurnKernels* kernels = runnable_turn_kernels(&count);
  // The plain loops must be the last entry, since they serve as the reference and the loop over k
  // stops before them.
  ASSERT_EQ(std::string(kernels[count - 1].name), "scalar");
  const TurnKernels& plain = kernels[count - 1];
  // Width 2 has no pixel with all taps inside, so there a run only leaves pixels alone or zeroes
  // them.
  for (auto size : {std::pair<A_long, A_long>{2, 9}, {3, 3}, {5, 7}, {17, 9}, {37, 30}, {70, 41}}) {
    const A_long w = size.first, h = size.second;
    const Image src = mixed_image(w, h, static_cast<unsigned>(w * 31 + h));
    std::vector<float> luma(static_cast<std::size_t>(w * h));
    // Cycling through the channels brings alphas, negative values and NaNs into the one-channel
    // source as well.
    for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = src.px[i * 4 + (i % 4)];
    for (float angle : {0.0f, 0.3f, -1.1f, 1.5707964f, 2.2f, 3.1415927f, -2.7f}) {
      const TurnGeometry turn{float_math::cos(angle), float_math::sin(angle), w / 2, h / 2, w, h};
      for (std::size_t k = 0; k + 1 < count; ++k) {
        for (bool zero : {false, true}) {
          for (A_long y = 0; y < h; ++y) {
            for (auto run : {std::pair<A_long, A_long>{0, w}, {1, w - 1}, {w / 3, w}}) {
              if (run.first > run.second) continue;
              std::vector<float> want(static_cast<std::size_t>(w) * 4, kUntouched), got = want;
              plain.rgba(turn, src.px.data(), want.data(), y, run.first, run.second, zero);
              kernels[k].rgba(turn, src.px.data(), got.data(), y, run.first, run.second, zero);
              // The whole row buffer is compared, not just the run, so a vector store that spills
              // past either end is caught. Comparing bytes also lets NaN results match.
              ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
                  << kernels[k].name << " RGBA " << w << " x " << h << " angle " << angle << " row " << y << " from "
                  << run.first << (zero ? " zeros outside" : "");
              // The buffers are reused without a refill: the assertion above has shown them equal,
              // so any difference now comes from the one-channel kernels.
              plain.scalar(turn, luma.data(), want.data(), y, run.first, run.second, zero);
              kernels[k].scalar(turn, luma.data(), got.data(), y, run.first, run.second, zero);
              ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
                  << kernels[k].name << " one channel " << w << " x " << h << " angle " << angle << " row " << y
                  << " from " << run.first << (zero ? " zeros outside" : "");
            }
          }
        }
      }
    }
  }
}

}  // namespace
