/*
 * Checks which pixels in each row a turn has to compute, and that turning only those gives the
 * same bits as turning the whole image. The expected geometry is recalculated here pixel by pixel
 * and compared with the runs that RowSpans reports. One table of turns serves both the geometry
 * test and the pixel test, which passes the runs on to the span versions of the rotations.
 * Skipping pixels is valid only because the test images are zero outside their box. Runs and boxes
 * are half-open: the first index belongs to them, the end does not.
 */
#include "imageops/spans.h"

#include <gtest/gtest.h>
#include <math.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imageops/rotate.h"

namespace {

// Where a turn by `angle` of a width x height image samples the source for
// destination pixel (x, y), in the turn's own single-precision arithmetic.
struct Source {
  float x, y;
};
// The centre is a whole pixel found by integer division, so widths 40 and 41 both turn about
// column 20. Keep the float arithmetic as it is, since rounding decides which side of a box edge a
// source falls on.
Source source_of(A_long x, A_long y, A_long width, A_long height, float angle) {
  const float c = cosf(angle), s = sinf(angle);
  const A_long cx = width / 2, cy = height / 2;
  const float dx = static_cast<float>(x - cx), dy = static_cast<float>(y - cy);
  return Source{(dx * c - dy * s) + static_cast<float>(cx), (dx * s + dy * c) + static_cast<float>(cy)};
}

// The last pixel of the box is right - 1, and both limits are inclusive. Box {10, 12, 30, 25}
// grown by 3 accepts x from 7 to 32 and y from 9 to 27.
bool within(const Source& p, const PixelBox& box, float grow) {
  return p.x >= static_cast<float>(box.left) - grow && p.x <= static_cast<float>(box.right - 1) + grow &&
         p.y >= static_cast<float>(box.top) - grow && p.y <= static_cast<float>(box.bottom - 1) + grow;
}

struct TurnCase {
  A_long width, height;
  PixelBox box;
  float angle;
};

const TurnCase kTurns[] = {
    {40, 40, {10, 12, 30, 25}, 0.0f},
    {41, 37, {5, 9, 36, 28}, 0.5235988f},
    {41, 37, {5, 9, 36, 28}, -1.0471976f},
    {60, 60, {20, 2, 40, 58}, 1.5707964f},   // a quarter turn: the cosine is not quite 0
    {60, 60, {20, 2, 40, 58}, -1.5707964f},
    {33, 50, {3, 20, 30, 30}, 3.1415927f},
    {33, 50, {3, 20, 30, 30}, 0.0001f},
    {64, 48, {0, 0, 64, 48}, 2.0943952f},    // the box fills the image
    {25, 25, {12, 12, 13, 13}, 0.7853982f},  // one pixel
};

// The two checks pull in opposite directions: a run that is too short misses a needed pixel, and
// one that is too long fails the looser limit.
TEST(RowSpans, TurnedRunsHoldEveryPixelWhoseSourceIsInTheGrownBoxAndLittleMore) {
  for (const TurnCase& c : kTurns) {
    for (A_long grow : {0, 3}) {
      const RowSpans spans = RowSpans::turned(c.box, c.width, c.height, c.angle, grow);
      const std::string where = "angle " + std::to_string(c.angle) + " grow " + std::to_string(grow);
      for (A_long y = 0; y < c.height; ++y) {
        const RowSpan run = spans.row(y);
        for (A_long x = 0; x < c.width; ++x) {
          const Source p = source_of(x, y, c.width, c.height, c.angle);
          const bool in_run = x >= run.first && x < run.end;
          if (within(p, c.box, static_cast<float>(grow))) {
            EXPECT_TRUE(in_run) << where << " pixel " << x << "," << y;
          }
          // The run is widened by a pixel for rounding, not more.
          if (in_run) {
            // One step along a row moves the source by one pixel's length, so neither coordinate
            // changes by more than about 1. With grow 3, sources up to 5.5 pixels outside the box
            // still pass.
            EXPECT_TRUE(within(p, c.box, static_cast<float>(grow) + 2.5f)) << where << " " << x << "," << y;
          }
        }
        if (!run.empty()) {
          EXPECT_GE(y, spans.top()) << where;
          EXPECT_LT(y, spans.bottom()) << where;
        }
      }
    }
  }
}

TEST(RowSpans, BoxRunsAndWideningStayInsideTheImage) {
  const RowSpans box = RowSpans::of_box(PixelBox{2, 3, 8, 5}, 10);
  const RowSpans wide = box.widened(4);
  struct Row {
    A_long y;
    RowSpan box, wide;
  };
  // Rows 2 and 5 lie just outside the box and must be empty. Widening 2 to 8 by 4 would give -2 to
  // 12, which is cut to 0 to 10 in an image 10 wide.
  for (const Row& r : {Row{2, {0, 0}, {0, 0}}, Row{3, {2, 8}, {0, 10}}, Row{4, {2, 8}, {0, 10}}, Row{5, {0, 0}, {0, 0}}}) {
    EXPECT_EQ(box.row(r.y).empty(), r.box.empty()) << r.y;
    // For an empty run only its emptiness counts; its end points are not compared.
    if (!r.box.empty()) {
      EXPECT_EQ(box.row(r.y).first, r.box.first) << r.y;
      EXPECT_EQ(box.row(r.y).end, r.box.end) << r.y;
      EXPECT_EQ(wide.row(r.y).first, r.wide.first) << r.y;
      EXPECT_EQ(wide.row(r.y).end, r.wide.end) << r.y;
    }
  }
  EXPECT_EQ(box.top(), 3);
  EXPECT_EQ(box.bottom(), 5);
}

// ---- turning only the runs ----------------------------------------------------

constexpr float kUntouched = 7.0f;

// Random pixels inside the box (some transparent), zeros elsewhere.
std::vector<float> boxed_image(const TurnCase& c, int channels, unsigned seed) {
  std::vector<float> img(static_cast<std::size_t>(c.width * c.height * channels), 0.0f);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (A_long y = c.box.top; y < c.box.bottom; ++y) {
    for (A_long x = c.box.left; x < c.box.right; ++x) {
      float* p = &img[static_cast<std::size_t>((y * c.width + x) * channels)];
      for (int ch = 0; ch < channels; ++ch) p[ch] = dist(gen);
      // Only the fourth channel is cleared, so these pixels keep their random colour under a zero
      // alpha.
      if (channels == 4 && (x + y) % 3 == 0) p[3] = 0.0f;
    }
  }
  return img;
}

TEST(RotateSpans, TurnedRunsMatchTheWholeTurnAndTheRestOfTheWrittenRunsIsZero) {
  for (const TurnCase& c : kTurns) {
    for (int channels : {4, 1}) {
      const std::vector<float> src = boxed_image(c, channels, 11);
      std::vector<float> whole(src.size(), 0.0f);
      // The source values lie between 0 and 1, so a stray zero written outside the runs shows up
      // against 7; a buffer of zeros would hide it.
      std::vector<float> part(src.size(), kUntouched);
      const RowSpans turned = RowSpans::turned(c.box, c.width, c.height, c.angle, 3);
      // The extra 5 pixels on each side, cut at the image's edges, are written but not turned, so
      // they must come out as the zeros of the whole turn.
      const RowSpans written = turned.widened(5);
      if (channels == 4) {
        rotate_rgba(src.data(), whole.data(), c.width, c.height, c.angle);
        rotate_rgba_spans(src.data(), part.data(), c.width, c.height, c.angle, turned, written);
      } else {
        rotate_scalar(src.data(), whole.data(), c.width, c.height, c.angle);
        rotate_scalar_spans(src.data(), part.data(), c.width, c.height, c.angle, turned, written);
      }
      const std::string where = "angle " + std::to_string(c.angle) + " channels " + std::to_string(channels);
      for (A_long y = 0; y < c.height; ++y) {
        const RowSpan run = written.row(y);
        for (A_long x = 0; x < c.width; ++x) {
          const std::size_t i = static_cast<std::size_t>((y * c.width + x) * channels);
          const bool in_run = x >= run.first && x < run.end;
          for (int ch = 0; ch < channels; ++ch) {
            // Inside the written runs: the whole turn's bits (zero beyond the
            // box's turned outline); outside: untouched.
            const float expected = in_run ? whole[i + ch] : kUntouched;
            // Comparing bytes is stricter than comparing floats: -0.0 in place of 0.0 fails.
            EXPECT_EQ(std::memcmp(&part[i + ch], &expected, sizeof(float)), 0)
                << where << " pixel " << x << "," << y << " channel " << ch;
          }
        }
      }
    }
  }
}

}  // namespace
