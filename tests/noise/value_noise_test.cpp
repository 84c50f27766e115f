#include "noise/value_noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "noise/twister.h"
#include "tests/support/test_memory.h"

namespace {

// A field initialised from heap memory, released when the test ends.
struct Field {
  Field(A_long width, A_long height, float cell, float offset, std::uint32_t seed) {
    err = field.init(memory.memory(), width, height, cell, offset, seed);
  }
  ~Field() { field.release(); }
  float cell(A_long gx, A_long gy) const { return field.grid[gy * field.grid_width + gx]; }
  std::vector<float> grid() const {
    return std::vector<float>(field.grid, field.grid + field.grid_width * field.grid_height);
  }

  TestMemory memory;
  ValueNoiseField field;
  PF_Err err = PF_Err_OUT_OF_MEMORY;
};

TEST(ValueNoiseField, GridReachesTwoCellsBeyondTheImage) {
  struct Case {
    A_long width, height;
    float cell;
    A_long grid_width, grid_height;
  };
  const Case cases[] = {
      {1000, 500, 10.0f, 103, 53}, {100, 100, 3.0f, 36, 36}, {1920, 1080, 1.0f, 1923, 1083}, {5, 5, 0.5f, 13, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " cell " + std::to_string(c.cell));
    Field f(c.width, c.height, c.cell, 0.0f, 1);
    ASSERT_EQ(f.err, PF_Err_NONE);
    EXPECT_EQ(f.field.grid_width, c.grid_width);
    EXPECT_EQ(f.field.grid_height, c.grid_height);
    EXPECT_EQ(f.field.table_size, 100);
  }
}

// The generation written out independently: the generator's draws in their
// order, the table interpolated as a whole and then halved.
std::vector<float> expected_grid(A_long grid_width, A_long grid_height, float offset, std::uint32_t seed,
                                 std::vector<float>& table) {
  std::mt19937 mt(seed);
  auto next = [&] { return static_cast<double>(mt()) / 4294967296.0; };
  table.resize(101);
  for (float& t : table) t = static_cast<float>(next() * 2.0 - 1.0);
  std::vector<float> grid;
  for (A_long i = 0; i < grid_width * grid_height; ++i) {
    const float r1 = static_cast<float>(next());
    float p = static_cast<float>(next() * 100.0 + static_cast<double>(offset));
    while (p >= 100.0f) p = p - 100.0f;
    while (p < 0.0f) p = p + 100.0f;
    const int k = static_cast<int>(p);
    const float u = p - static_cast<float>(k);
    const float w = u * u * (3.0f - 2.0f * u);
    // Just below 0 the position wraps to exactly 100, where w is 0: any
    // finite value after the table gives the same blend.
    const float after = k < 100 ? table[k + 1] : 12345.0f;
    const float blend = (1.0f - w) * table[k] + w * after;
    float v = r1 + 0.5f * blend;
    v = std::isnan(v) || v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    grid.push_back(v);
  }
  return grid;
}

TEST(ValueNoiseField, GridFollowsTheGeneratorBitForBit) {
  struct Case {
    float offset;
    std::uint32_t seed;
  };
  for (const Case& c : {Case{0.0f, 1}, Case{2.5f, 1000}, Case{-1.5f, 77}, Case{-98.27778f, 12345}}) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " seed " + std::to_string(c.seed));
    Field f(100, 60, 7.0f, c.offset, c.seed);
    ASSERT_EQ(f.err, PF_Err_NONE);
    std::vector<float> table;
    const std::vector<float> want = expected_grid(f.field.grid_width, f.field.grid_height, c.offset, c.seed, table);
    EXPECT_EQ(std::vector<float>(f.field.table, f.field.table + 101), table);
    EXPECT_EQ(f.grid(), want);
  }
}

TEST(ValueNoiseField, SameInputsSameGridOtherSeedOtherGrid) {
  Field a(200, 150, 4.0f, 1.25f, 42);
  Field b(200, 150, 4.0f, 1.25f, 42);
  Field c(200, 150, 4.0f, 1.25f, 43);
  EXPECT_EQ(a.grid(), b.grid());
  EXPECT_NE(a.grid(), c.grid());
}

TEST(ValueNoiseField, BlockSampleIsTheValueOfItsCell) {
  Field f(100, 100, 10.0f, 0.0f, 5);
  EXPECT_EQ(f.field.sample(25, 7, false), f.cell(2, 0));
  EXPECT_EQ(f.field.sample(99, 99, false), f.cell(9, 9));
}

TEST(ValueNoiseField, SmoothSampleBlendsFourCells) {
  Field f(100, 100, 10.0f, 0.0f, 5);
  // On a cell corner only that cell weighs.
  EXPECT_EQ(f.field.sample(20, 30, true), f.cell(2, 3));
  EXPECT_EQ(f.field.sample(0, 0, true), f.cell(0, 0));
  // At a cell centre every cell weighs a quarter, added top-right, top-left,
  // bottom-left, bottom-right.
  const float mean = (((f.cell(3, 3) + f.cell(2, 3)) + f.cell(2, 4)) + f.cell(3, 4)) * 0.25f;
  EXPECT_EQ(f.field.sample(25, 35, true), mean);
}

TEST(ValueNoiseField, ValuesStayWithinZeroAndOne) {
  Field f(97, 61, 3.5f, -7.25f, 9);
  for (float v : f.grid()) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
  for (A_long y = 0; y < 61; ++y) {
    for (A_long x = 0; x < 97; ++x) {
      for (bool smooth : {false, true}) {
        const float v = f.field.sample(x, y, smooth);
        ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << x << ", " << y << " smooth " << smooth << ": " << v;
      }
    }
  }
}

TEST(ValueNoiseField, TableLookupWrapsIntoTheTable) {
  Field f(10, 10, 10.0f, 0.0f, 3);
  const float* t = f.field.table;
  // Positions below 0 are taken up by 100, those at 100 or above down by 100.
  EXPECT_EQ(f.field.table_lookup(-0.5f), 0.5f * t[99] + 0.5f * t[100]);
  EXPECT_EQ(f.field.table_lookup(-0.5f), f.field.table_lookup(99.5f));
  EXPECT_EQ(f.field.table_lookup(250.25f), f.field.table_lookup(50.25f));
  EXPECT_EQ(f.field.table_lookup(100.0f), t[0]);
  EXPECT_EQ(f.field.table_lookup(37.0f), t[37]);
  // Just below 0 the wrap rounds to exactly 100: the last entry, and nothing
  // past the table is read.
  ASSERT_EQ(-1e-6f + 100.0f, 100.0f);
  EXPECT_EQ(f.field.table_lookup(-1e-6f), t[100]);
}

TEST(ValueNoiseField, MemoryFailureKeepsWhatWasObtainedForRelease) {
  struct Case {
    int fail_new_at, fail_lock_at;
    bool grid_handle, grid, table_handle, table;
  };
  const Case cases[] = {
      {1, 0, false, false, false, false},
      {0, 1, true, false, false, false},
      {2, 0, true, true, false, false},
      {0, 2, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("new " + std::to_string(c.fail_new_at) + " lock " + std::to_string(c.fail_lock_at));
    TestMemory memory;
    memory.fail_new_at = c.fail_new_at;
    memory.fail_lock_at = c.fail_lock_at;
    ValueNoiseField field;
    EXPECT_EQ(field.init(memory.memory(), 50, 40, 5.0f, 0.0f, 1), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(field.grid_handle != nullptr, c.grid_handle);
    EXPECT_EQ(field.grid != nullptr, c.grid);
    EXPECT_EQ(field.table_handle != nullptr, c.table_handle);
    EXPECT_EQ(field.table != nullptr, c.table);
    field.release();
    EXPECT_TRUE(memory.balanced());
    field.release();  // nothing left to give back
    EXPECT_TRUE(memory.balanced());
  }
}

TEST(ValueNoiseField, EmptyFieldReleasesNothing) {
  ValueNoiseField field;
  field.release();
  EXPECT_EQ(field.grid_handle, nullptr);
  EXPECT_EQ(field.table_handle, nullptr);
}

// A band of pixels, as a turned frame covers the working image: in row y the
// columns from y x slope + start, `wide` of them.
struct Band {
  A_long top, bottom, start, wide;
  float slope;
};

NoisePixels pixels_of(const Band& band) {
  NoisePixels pixels;
  pixels.top = band.top;
  pixels.bottom = band.bottom;
  pixels.context = &band;
  pixels.columns = [](const void* context, A_long y, A_long* first, A_long* end) {
    const Band& b = *static_cast<const Band*>(context);
    *first = b.start + static_cast<A_long>(static_cast<float>(y) * b.slope);
    *end = *first + b.wide;
  };
  return pixels;
}

// Cells only where the pixels are, with the values of the whole grid: every
// sample of those pixels is the same, Block and Smooth, at every cell size,
// and far fewer cells are made.
TEST(ValueNoiseField, CellsUnderSomePixelsHoldTheWholeGridsValues) {
  struct Case {
    A_long width, height;
    float cell;
    Band band;
  };
  const Case cases[] = {
      {300, 300, 1.0f, {140, 150, 0, 300, 0.0f}},    // a wide, thin frame
      {300, 300, 1.0f, {0, 300, 145, 6, 0.0f}},      // a tall, narrow one
      {300, 300, 1.0f, {20, 280, -10, 12, 1.0f}},    // turned by 45 degrees
      {301, 257, 2.5f, {3, 250, 200, 40, -0.6f}},    // leaning the other way
      {200, 200, 7.0f, {0, 200, 0, 200, 0.0f}},      // everything
      {200, 200, 1.0f, {90, 90, 0, 200, 0.0f}},      // nothing
      {64, 64, 0.7f, {10, 60, 63, 5, 0.0f}},         // the last column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " cell " + std::to_string(c.cell) +
                 " rows " + std::to_string(c.band.top) + " to " + std::to_string(c.band.bottom));
    Field whole(c.width, c.height, c.cell, -17.25f, 99);
    ASSERT_EQ(whole.err, PF_Err_NONE);
    TestMemory memory;
    ValueNoiseField part;
    const NoisePixels pixels = pixels_of(c.band);
    ASSERT_EQ(part.init(memory.memory(), c.width, c.height, c.cell, -17.25f, 99, pixels), PF_Err_NONE);
    EXPECT_EQ(part.grid_width, whole.field.grid_width);
    EXPECT_EQ(part.grid_height, whole.field.grid_height);
    long compared = 0;
    for (A_long y = c.band.top; y < c.band.bottom; ++y) {
      A_long first = 0, end = 0;
      pixels.columns(pixels.context, y, &first, &end);
      for (A_long x = std::max<A_long>(0, first); x < std::min(c.width, end); ++x) {
        for (bool smooth : {false, true}) {
          const float a = part.sample(x, y, smooth);
          const float b = whole.field.sample(x, y, smooth);
          ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "pixel (" << x << ", " << y << ") smooth " << smooth;
          ++compared;
        }
      }
    }
    if (c.band.bottom > c.band.top) {
      EXPECT_GT(compared, 0);
    }
    long cells = 0;
    for (A_long gy = 0; gy < part.grid_height; ++gy) {
      if (part.rows[gy].last >= part.rows[gy].first) cells += part.rows[gy].last - part.rows[gy].first + 1;
    }
    if (c.band.wide < c.width / 4) {
      EXPECT_LT(cells, part.grid_width * part.grid_height / 4);
    }
    part.release();
    EXPECT_TRUE(memory.balanced());
  }
}

TEST(ValueNoiseField, PartialGridMemoryFailureGivesBackWhatWasObtained) {
  const Band band{10, 20, 5, 30, 0.5f};
  for (int k = 1; k <= 3; ++k) {
    for (bool at_lock : {false, true}) {
      SCOPED_TRACE((at_lock ? "lock " : "new handle ") + std::to_string(k));
      TestMemory memory;
      (at_lock ? memory.fail_lock_at : memory.fail_new_at) = k;
      ValueNoiseField field;
      EXPECT_EQ(field.init(memory.memory(), 50, 40, 2.0f, 0.0f, 1, pixels_of(band)), PF_Err_OUT_OF_MEMORY);
      EXPECT_EQ(memory.new_calls, k);
      field.release();
      EXPECT_TRUE(memory.balanced());
    }
  }
}

// The generator's outputs are std::mt19937's, and a skip passes over as many
// draws as discard does: short skips, skips across blocks, whole blocks.
TEST(Twister, DrawsAndSkipsAsTheStandardGenerator) {
  for (std::uint32_t seed : {1u, 5489u, 4294967295u}) {
    std::mt19937 standard(seed);
    Twister ours(seed);
    for (unsigned long long skip : {0ull, 1ull, 623ull, 624ull, 625ull, 1248ull, 5000ull, 100003ull, 2ull}) {
      standard.discard(skip);
      ours.skip(skip);
      for (int i = 0; i < 700; ++i) ASSERT_EQ(ours(), standard()) << "seed " << seed << " after a skip of " << skip;
    }
  }
}

}  // namespace
