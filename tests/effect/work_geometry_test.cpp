// The working image: a square that holds the input turned by any angle.
#include <gtest/gtest.h>

#include "effect/work_geometry.h"

namespace {

struct GeometryCase {
  A_long width, height;
  A_long margin_x, margin_y, work_width, work_height;
};

TEST(WorkGeometry, PlacesTheInputInTheMiddleOfTheTurnableSquare) {
  const GeometryCase cases[] = {
      {1920, 1080, 143, 563, 2206, 2206},
      {100, 100, 22, 22, 144, 144},
      {1, 1, 2, 2, 5, 5},
      {3, 2, 2, 2, 7, 6},
      {1000, 1, 2, 502, 1004, 1005},
      {0, 0, 2, 2, 4, 4},
  };
  for (const GeometryCase& c : cases) {
    WorkGeometry g;
    ASSERT_TRUE(work_geometry(c.width, c.height, g)) << c.width << " x " << c.height;
    EXPECT_EQ(g.margin_x, c.margin_x) << c.width << " x " << c.height;
    EXPECT_EQ(g.margin_y, c.margin_y) << c.width << " x " << c.height;
    EXPECT_EQ(g.work_width, c.work_width) << c.width << " x " << c.height;
    EXPECT_EQ(g.work_height, c.work_height) << c.width << " x " << c.height;
    // The input's centre pixel lands on the working centre.
    EXPECT_EQ(c.width / 2 + g.margin_x, g.work_width / 2);
    EXPECT_EQ(c.height / 2 + g.margin_y, g.work_height / 2);
  }
}

TEST(WorkGeometry, RefusesWorkingBuffersBeyondTheFloatCountLimit) {
  // 16384 x 16384: diagonal 23170.5, working square 23174 pixels, whose four
  // channels are about 2.148e9 floats, just above 2^31 - 1.
  WorkGeometry g;
  EXPECT_FALSE(work_geometry(16384, 16384, g));
  // The largest square that still fits.
  ASSERT_TRUE(work_geometry(16380, 16380, g));
  EXPECT_LE(static_cast<long long>(g.work_width) * g.work_height * 4, 2147483647LL);
  // A squared diagonal beyond 32 bits is refused, not overflowed.
  EXPECT_FALSE(work_geometry(50000, 10, g));
  EXPECT_FALSE(work_geometry(2147483647, 2147483647, g));
}

}  // namespace
