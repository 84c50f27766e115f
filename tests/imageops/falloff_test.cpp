/*
 * Checks the table that build_falloff_table writes, in which entry i of n follows a Gaussian with
 * a sigma of a third of n. Known values catch a wrong formula, and a second computation compared
 * bit for bit catches a change in rounding or order. Both go through table_of, whose spare last
 * entry keeps a marker value that reveals a write past the end.
 */
#include "imageops/falloff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effect/render_state.h"
#include "imageops/float_math.h"

namespace {

// A zero or negative n still gives one marker entry, so t[n] exists for every n from 0 up.
std::vector<float> table_of(A_long n) {
  std::vector<float> t(static_cast<std::size_t>(n > 0 ? n : 0) + 1, -7.0f);
  build_falloff_table(t.data(), n);
  return t;
}

struct KnownEntry {
  A_long n;
  A_long i;
  float value;
};

TEST(FalloffTable, KnownEntries) {
  const KnownEntry cases[] = {
      {1, 0, 1.0f},          {2, 0, 1.0f},          {2, 1, 0.3246566f},    {3, 1, 0.6065322f},
      {3, 2, 0.1353366f},    {4, 1, 0.7548402f},    {4, 2, 0.3246535f},    {4, 3, 0.0795601f},
      {10, 0, 1.0f},         {10, 1, 0.9559975f},   {10, 2, 0.8352703f},   {10, 3, 0.6669769f},
      {10, 9, 0.0261215f},   {100, 99, 0.0121497f}, {4000, 0, 1.0f},       {4000, 1, 0.9999997f},
      {4000, 3999, 0.0111340f},
  };
  for (const KnownEntry& c : cases) {
    const std::vector<float> t = table_of(c.n);
    EXPECT_NEAR(t[c.i], c.value, 1e-7) << "n=" << c.n << " i=" << c.i;
  }
}

// The arithmetic written out step by step, with no shared helper: single
// precision except the one step in double.
float reference_entry(A_long n, A_long i) {
  const float third = 0.33333334f;
  const float sigma = static_cast<float>(n) * third;
  const float two_sigma_sq = (sigma * sigma) * 2.0f;
  const double widened = static_cast<double>(two_sigma_sq) + 0.00001;
  const float d = static_cast<float>(widened);
  const float q = 1.0f / d;
  // The largest index, 3999, squares to 15992001, below 2^24, so the conversion to float is exact.
  const A_long square = i * i;
  return float_math::exp(static_cast<float>(-square) * q);
}

TEST(FalloffTable, BitsMatchStepByStepArithmetic) {
  for (A_long n : {1, 2, 3, 4, 7, 10, 33, 100, 999, 4000}) {
    const std::vector<float> t = table_of(n);
    for (A_long i = 0; i < n; ++i) {
      const float expected = reference_entry(n, i);
      // Comparing bytes also separates 0 from -0, which == would not.
      ASSERT_EQ(std::memcmp(&t[i], &expected, sizeof(float)), 0) << "n=" << n << " i=" << i;
    }
    EXPECT_EQ(t[n], -7.0f) << "entry past the length written, n=" << n;
  }
}

TEST(FalloffTable, ProfileFallsMonotonicallyFromOne) {
  const std::vector<float> t = table_of(kMaxBlurLength);
  EXPECT_EQ(t[0], 1.0f);
  // Equal neighbours are allowed, since rounding may merge them.
  for (A_long i = 1; i < kMaxBlurLength; ++i) ASSERT_LE(t[i], t[i - 1]) << i;
}

TEST(FalloffTable, NonPositiveLengthWritesNothing) {
  for (A_long n : {0, -1, -4000}) {
    float t[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
    build_falloff_table(t, n);
    for (float v : t) EXPECT_EQ(v, -7.0f) << "n=" << n;
  }
}

}  // namespace
