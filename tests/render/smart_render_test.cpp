// Growing the pre-render's result rectangles by the input's.
#include <gtest/gtest.h>

#include "shell/smart_render.h"

namespace {

bool same(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(UnionRect, CoversBothOrTakesTheSourceWhenTheDestinationIsEmpty) {
  struct Case {
    PF_LRect src, dst, expected;
  };
  const Case cases[] = {
      // An empty destination takes the source.
      {{10, 20, 110, 220}, {0, 0, 0, 0}, {10, 20, 110, 220}},
      // ... even an empty source, all four values.
      {{5, 6, 5, 9}, {3, 3, 1, 8}, {5, 6, 5, 9}},
      // Bounding box of two non-empty rectangles.
      {{10, 20, 110, 220}, {0, 0, 50, 50}, {0, 0, 110, 220}},
      {{-4, 30, 20, 40}, {0, 0, 50, 50}, {-4, 0, 50, 50}},
      // An empty source leaves a non-empty destination alone.
      {{10, 20, 10, 220}, {0, 0, 50, 50}, {0, 0, 50, 50}},
      {{10, 20, 110, 19}, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    PF_LRect dst = c.dst;
    union_rect(c.src, dst);
    EXPECT_TRUE(same(dst, c.expected)) << dst.left << " " << dst.top << " " << dst.right << " " << dst.bottom;
  }
}

}  // namespace
