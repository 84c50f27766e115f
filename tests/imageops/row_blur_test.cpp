#include "imageops/row_blur.h"

#include <gtest/gtest.h>
#include <math.h>
#include <omp.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imageops/falloff.h"
#include "imageops/smear_walk.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A working image of W x H pixels with every buffer that the blur touches.
// Pixels start transparent; every pixel is its own shape of area 1 centred on
// its row with half height 1, so size and taper scale nothing.
struct Blur {
  A_long width;
  A_long height;
  std::vector<float> color, result, weight, luma;
  std::vector<ShapeInfo> info;
  std::unique_ptr<RenderState> state = std::make_unique<RenderState>();

  Blur(A_long w, A_long h)
      : width(w),
        height(h),
        color(static_cast<std::size_t>(w * h * 4), 0.0f),
        result(color.size(), 9.0f),  // stale contents that the first pass must overwrite
        weight(static_cast<std::size_t>(w * h), 9.0f),
        luma(weight.size(), 0.0f),
        info(weight.size()) {
    for (A_long r = 0; r < h; ++r)
      for (A_long x = 0; x < w; ++x) info[idx(x, r)] = ShapeInfo{1.0f, 0.0f, static_cast<float>(r), 1.0f};
    RenderState& st = *state;
    st.color_buf = color.data();
    st.result_buf = result.data();
    st.weight_sum = weight.data();
    st.shape_info = info.data();
    st.work_width = w;
    st.work_height = h;
    st.max_shape_area = 1.0f;
    st.size_variation = 0.0f;
    st.noise_mode = NOISE_MODE_NONE;
  }

  std::size_t idx(A_long x, A_long r) const { return static_cast<std::size_t>(r * width + x); }
  void set(A_long x, A_long r, float red, float green, float blue, float alpha) {
    float* p = &color[idx(x, r) * 4];
    p[0] = red;
    p[1] = green;
    p[2] = blue;
    p[3] = alpha;
  }
  const float* out(A_long x, A_long r) const { return &result[idx(x, r) * 4]; }
  void front(A_long length) {
    state->front_length = length;
    build_falloff_table(state->front_weights, length);
  }
  void back(A_long length) {
    state->back_length = length;
    build_falloff_table(state->back_weights, length);
  }
  void run_row(A_long r) { blur_row_range(r, r + 1, color.data(), result.data(), width, *state); }
  void run_all() { blur_rows(color.data(), result.data(), width, height, *state); }

  // Columns left and right of x in row r that received any weight.
  std::pair<int, int> reach(A_long x, A_long r) const {
    int left = 0, right = 0;
    for (A_long c = 0; c < width; ++c) {
      if (c != x && weight[idx(c, r)] > 0.0f) ++(c < x ? left : right);
    }
    return {left, right};
  }
};

// ---- smear_pixel: one walk -------------------------------------------------

struct WalkCase {
  const char* name;
  A_long x;
  SmearDirection direction;
  float factor;
  std::vector<std::pair<A_long, A_long>> expected;  // (column, table index)
};

// One row's sums as planes, all zero.
struct Sums {
  A_long width;
  std::vector<float> planes;
  explicit Sums(A_long w) : width(w), planes(static_cast<std::size_t>(w) * 5, 0.0f) {}
  SmearRow row() {
    float* p = planes.data();
    return SmearRow{p, p + width, p + 2 * width, p + 3 * width, p + 4 * width};
  }
};

TEST(SmearPixel, WalkStretchesTheTableAndStaysInTheRow) {
  const A_long W = 20;
  const auto start = SmearDirection::toward_start, end = SmearDirection::toward_end;
  const WalkCase cases[] = {
      {"length 4, f 1", 10, start, 1.0f, {{9, 1}, {8, 2}, {7, 3}}},
      {"f 0.5: n = 2", 10, start, 0.5f, {{9, 2}}},
      {"toward the end", 10, end, 1.0f, {{11, 1}, {12, 2}, {13, 3}}},
      {"f 2 covers twice the distance", 10, end, 2.0f,
       {{11, 0}, {12, 1}, {13, 1}, {14, 2}, {15, 2}, {16, 3}, {17, 3}}},
      {"cut at the row's start", 2, start, 2.0f, {{1, 0}, {0, 1}}},
      {"cut at the row's end", W - 3, end, 1.0f, {{W - 2, 1}, {W - 1, 2}}},
      {"column 0 toward the start", 0, start, 1.0f, {}},
      {"last column toward the end", W - 1, end, 1.0f, {}},
      {"f 0.25: n = 1", 10, start, 0.25f, {}},
      {"f 0", 10, start, 0.0f, {}},
      {"negative f", 10, start, -1.0f, {}},
      {"not a number", 10, start, kNaN, {}},
      {"L x f beyond 32 bits", 10, start, 1e30f, {}},
      {"infinite f", 10, end, std::numeric_limits<float>::infinity(), {}},
  };
  const float table[4] = {0.5f, 0.25f, 0.125f, 0.0625f};
  const float backwards[4] = {0.0625f, 0.125f, 0.25f, 0.5f};
  const float colour[3] = {0.5f, 0.25f, 1.0f};
  for (const WalkCase& c : cases) {
    Sums sums(W);
    smear_pixel(c.x, c.direction, sums.row(), SmearTable{table, backwards, 4}, W, c.factor, 0.5f, colour);
    std::vector<float> expected_weight(W, 0.0f);
    for (const auto& e : c.expected) expected_weight[static_cast<std::size_t>(e.first)] = 0.5f * table[e.second];
    for (A_long q = 0; q < W; ++q) {
      const float u = expected_weight[static_cast<std::size_t>(q)];
      const SmearRow row = sums.row();
      EXPECT_EQ(row.weight[q], u) << c.name << ", column " << q;
      EXPECT_EQ(row.red[q], u * 0.5f) << c.name << ", column " << q;
      EXPECT_EQ(row.green[q], u * 0.25f) << c.name << ", column " << q;
      EXPECT_EQ(row.blue[q], u * 1.0f) << c.name << ", column " << q;
      EXPECT_EQ(row.alpha[q], u) << c.name << ", column " << q;
    }
  }
}

// A destination with faded alpha 0.3 that receives 0.2 and 0.5 keeps the
// largest as its alpha and sums all three as its weight, in either order.
TEST(SmearPixel, AlphaIsTheLargestWeightAndWeightsAdd) {
  const float table[2] = {1.0f, 1.0f};
  const SmearTable smear_table{table, table, 2};
  const float red[3] = {1.0f, 0.0f, 0.0f}, green[3] = {0.0f, 1.0f, 0.0f};
  for (bool larger_first : {false, true}) {
    Sums sums(3);
    const SmearRow row = sums.row();
    const float left = larger_first ? 0.2f : 0.5f, right = larger_first ? 0.5f : 0.2f;
    row.weight[1] = row.alpha[1] = 0.3f;
    smear_pixel(2, SmearDirection::toward_start, row, smear_table, 3, 1.0f, right, green);
    smear_pixel(0, SmearDirection::toward_end, row, smear_table, 3, 1.0f, left, red);
    EXPECT_EQ(row.alpha[1], 0.5f);
    EXPECT_FLOAT_EQ(row.weight[1], 1.0f);
    EXPECT_EQ(row.red[1], left);
    EXPECT_EQ(row.green[1], right);
  }
}

// ---- the alpha fade ----------------------------------------------------------

TEST(RowBlur, AlphaFadeOnly) {
  Blur b(7, 1);
  const float alpha[7] = {0.5f, 1.0f, 0.0f, 1.0f, 0.25f, 0.0f, 1.0f};
  for (A_long x = 0; x < 7; ++x) b.set(x, 0, 0.1f * static_cast<float>(x + 1), 0.5f, 0.75f, alpha[x]);
  RenderState& st = *b.state;
  st.front_fade_length = 3;  // toward the row's end: entries 1 and 2
  st.back_fade_length = 2;   // toward the row's start: entry 1
  build_falloff_table(st.front_fade_weights, 3);
  build_falloff_table(st.back_fade_weights, 2);
  const float f1 = st.front_fade_weights[1], f2 = st.front_fade_weights[2], b1 = st.back_fade_weights[1];
  b.run_row(0);

  // Sums in walk order: own alpha, then toward the end, then toward the start.
  const float expected[7] = {
      (0.5f + f1 * 1.0f + f2 * 0.0f) / (1.0f + f1 + f2),
      ((1.0f + f1 * 0.0f + f2 * 1.0f) + b1 * 0.5f) / ((1.0f + f1 + f2) + b1),
      0.0f,
      ((1.0f + f1 * 0.25f + f2 * 0.0f) + b1 * 0.0f) / ((1.0f + f1 + f2) + b1),
      ((0.25f + f1 * 0.0f + f2 * 1.0f) + b1 * 1.0f) / ((1.0f + f1 + f2) + b1),
      0.0f,
      (1.0f + b1 * 0.0f) / (1.0f + b1),
  };
  for (A_long x = 0; x < 7; ++x) {
    const float F = expected[x];
    const float* o = b.out(x, 0);
    const float* c = &b.color[static_cast<std::size_t>(x) * 4];
    EXPECT_EQ(b.weight[static_cast<std::size_t>(x)], F) << x;
    EXPECT_EQ(o[3], F) << x;
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(o[ch], F == 0.0f ? 0.0f : F * c[ch]) << x;
  }
}

// A pixel whose alpha is not a number is transparent: nothing of its own, and
// in its neighbours' fades it counts as alpha 0 rather than spoiling them.
TEST(RowBlur, NotANumberAlphaIsTransparent) {
  for (A_long length : {0, 3}) {
    Blur with_nan(5, 1), with_zero(5, 1);
    for (Blur* b : {&with_nan, &with_zero}) {
      b->set(1, 0, 0.5f, 0.5f, 0.5f, 1.0f);
      b->set(3, 0, 0.5f, 0.5f, 0.5f, 1.0f);
      b->front(length);
      b->back(length);
      b->state->front_fade_length = 3;
      b->state->back_fade_length = 3;
      build_falloff_table(b->state->front_fade_weights, 3);
      build_falloff_table(b->state->back_fade_weights, 3);
    }
    with_nan.set(2, 0, 0.5f, 0.5f, 0.5f, kNaN);
    with_zero.set(2, 0, 0.5f, 0.5f, 0.5f, 0.0f);
    with_nan.run_row(0);
    with_zero.run_row(0);
    EXPECT_EQ(std::memcmp(with_nan.result.data(), with_zero.result.data(), with_nan.result.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(with_nan.weight.data(), with_zero.weight.data(), with_nan.weight.size() * sizeof(float)), 0);
    if (length == 0) {  // without a smear the weights are the faded alphas
      EXPECT_EQ(with_nan.weight[2], 0.0f);
      EXPECT_LT(with_nan.weight[1], 1.0f);  // the transparent neighbour does fade it
      EXPECT_GT(with_nan.weight[1], 0.0f);
    }
  }
}

// ---- the smear through a whole row ------------------------------------------

TEST(RowBlur, FrontSmearOfOneOpaquePixel) {
  Blur b(20, 1);
  b.set(10, 0, 0.5f, 0.25f, 1.0f, 1.0f);
  b.front(4);
  b.run_row(0);
  const float* w = b.state->front_weights;
  const float expected[20] = {0, 0, 0, 0, 0, 0, 0, w[3], w[2], w[1], 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (A_long x = 0; x < 20; ++x) {
    EXPECT_EQ(b.weight[static_cast<std::size_t>(x)], expected[x]) << x;
    EXPECT_EQ(b.out(x, 0)[3], expected[x]) << x;
    EXPECT_EQ(b.out(x, 0)[0], expected[x] * 0.5f) << x;
  }
}

struct TaperCase {
  const char* name;
  float row_offset;  // current row minus the centre row
  float half_height;
  float front_tail;
  float back_tail;
  int left;  // columns reached toward the start
  int right;
};

TEST(RowBlur, SharpTailShortensTheSmearAwayFromTheCentreRow) {
  const TaperCase cases[] = {
      {"centre row", 0.0f, 1.0f, 1.0f, 1.0f, 99, 99},
      {"halfway", 2.0f, 4.0f, 1.0f, 0.5f, 49, 74},
      {"distance x tail equals half height", 2.0f, 2.0f, 1.0f, 0.0f, 0, 99},
      {"beyond the half height", 3.0f, 2.0f, 1.0f, 1.0f, 0, 0},
      {"above the centre row", -2.0f, 4.0f, 1.0f, 1.0f, 49, 49},
      {"half height 0 on the centre row", 0.0f, 0.0f, 0.0f, 0.0f, 0, 0},
      {"half height 0 off the centre row", 1.0f, 0.0f, 1.0f, 0.0f, 0, 0},
      {"negative half height, centre row", 0.0f, -4.0f, 1.0f, 1.0f, 99, 99},
      {"negative half height grows the smear", 2.0f, -4.0f, 1.0f, 0.0f, 149, 99},
  };
  for (const TaperCase& c : cases) {
    Blur b(400, 1);
    b.set(200, 0, 1.0f, 1.0f, 1.0f, 1.0f);
    b.info[200] = ShapeInfo{1.0f, 0.0f, 0.0f - c.row_offset, c.half_height};
    b.front(100);
    b.back(100);
    b.state->front_sharp_tail = c.front_tail;
    b.state->back_sharp_tail = c.back_tail;
    b.run_row(0);
    const auto reach = b.reach(200, 0);
    EXPECT_EQ(reach.first, c.left) << c.name;
    EXPECT_EQ(reach.second, c.right) << c.name;
  }
}

TEST(RowBlur, ShapeSizeScalesSmearAndFade) {
  Blur b(40, 1);
  b.set(20, 0, 1.0f, 1.0f, 1.0f, 1.0f);
  b.set(21, 0, 1.0f, 1.0f, 1.0f, 0.5f);
  b.info[20].area = 25.0f;
  b.info[21].area = 0.0f;  // s = 0: column 21 only shows in column 20's fade
  b.state->max_shape_area = 100.0f;
  b.state->size_variation = 0.5f;  // s = (25 / 100)^0.5 = 0.5
  b.front(8);
  RenderState& st = *b.state;
  st.front_fade_length = 4;
  build_falloff_table(st.front_fade_weights, 4);
  b.run_row(0);
  // Fade of column 20 toward the end: n = 4 x 0.5 = 2, neighbour 1 takes entry 2.
  const float w2 = st.front_fade_weights[2];
  const float F = (1.0f + w2 * 0.5f) / (1.0f + w2);
  EXPECT_EQ(b.out(20, 0)[3], F);  // nothing smears toward the end
  // Smear toward the start: n = 8 x 0.5 = 4, neighbours 1..3 take entries 2, 4, 6.
  const float* w = st.front_weights;
  EXPECT_EQ(b.weight[19], F * w[2]);
  EXPECT_EQ(b.weight[18], F * w[4]);
  EXPECT_EQ(b.weight[17], F * w[6]);
  EXPECT_EQ(b.weight[16], 0.0f);
}

// ---- noise -------------------------------------------------------------------

struct NoiseCase {
  const char* name;
  A_long mode;
  bool with_luma;
  float variation;
  float value;  // layer luminance or generated cell value
  int left;     // columns reached toward the start with front length 4
};

TEST(RowBlur, NoiseScalesTheSmear) {
  const NoiseCase cases[] = {
      {"layer, luminance 1", NOISE_MODE_LAYER, true, 0.5f, 1.0f, 3},
      {"layer, luminance 0 halves", NOISE_MODE_LAYER, true, 0.5f, 0.0f, 1},
      {"layer, full variation, luminance 0 stops", NOISE_MODE_LAYER, true, 1.0f, 0.0f, 0},
      {"layer mode without a map", NOISE_MODE_LAYER, false, 1.0f, 0.0f, 3},
      {"no noise ignores a map", NOISE_MODE_NONE, true, 1.0f, 0.0f, 3},
      {"generated, full variation, value 0 stops", NOISE_MODE_GENERATED, false, 1.0f, 0.0f, 0},
      {"generated, value 0 halves", NOISE_MODE_GENERATED, false, 0.5f, 0.0f, 1},
      {"generated, value 1 keeps", NOISE_MODE_GENERATED, false, 0.5f, 1.0f, 3},
      {"generated, full variation, value 0.5", NOISE_MODE_GENERATED, false, 1.0f, 0.5f, 1},
  };
  for (const NoiseCase& c : cases) {
    Blur b(20, 2);
    b.set(10, 1, 1.0f, 1.0f, 1.0f, 1.0f);
    b.front(4);
    RenderState& st = *b.state;
    st.noise_mode = c.mode;
    st.noise_variation = c.variation;
    std::fill(b.luma.begin(), b.luma.end(), c.value);
    st.layer_luma = c.with_luma ? b.luma.data() : nullptr;
    // A block-noise grid of one-pixel cells, every cell holding the value.
    std::vector<float> grid(static_cast<std::size_t>((20 + 3) * (2 + 3)), c.value);
    st.noise_field.grid = grid.data();
    st.noise_field.grid_width = 23;
    st.noise_field.grid_height = 5;
    st.noise_field.image_width = 20;
    st.noise_field.image_height = 2;
    st.noise_field.cell_size = 1.0f;
    st.smooth_noise = false;
    b.run_row(1);
    EXPECT_EQ(b.reach(10, 1).first, c.left) << c.name;
    if (c.left == 1) {
      EXPECT_EQ(b.weight[b.idx(9, 1)], st.front_weights[2]) << c.name;
    }
    st.noise_field.grid = nullptr;
  }
}

// ---- the row partition and threads -------------------------------------------

Blur busy_image(A_long w, A_long h) {
  Blur b(w, h);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (A_long r = 0; r < h; ++r) {
    for (A_long x = 0; x < w; ++x) {
      const float a = (x + r) % 4 == 0 ? 0.0f : dist(gen);
      b.set(x, r, dist(gen), dist(gen), dist(gen), a);
      b.info[b.idx(x, r)] = ShapeInfo{1.0f + static_cast<float>(x % 5), 0.0f, static_cast<float>(h / 2),
                                      static_cast<float>(h)};
    }
  }
  b.luma.assign(b.luma.size(), 0.0f);
  for (float& v : b.luma) v = dist(gen);
  RenderState& st = *b.state;
  st.max_shape_area = 5.0f;
  st.size_variation = 0.7f;
  st.front_sharp_tail = 0.4f;
  st.back_sharp_tail = 0.9f;
  st.noise_mode = NOISE_MODE_LAYER;
  st.noise_variation = 0.6f;
  st.layer_luma = b.luma.data();
  st.front_fade_length = 5;
  st.back_fade_length = 3;
  build_falloff_table(st.front_fade_weights, 5);
  build_falloff_table(st.back_fade_weights, 3);
  b.front(30);
  b.back(17);
  return b;
}

TEST(BlurRows, EveryRowIsBlurredAsOnOneThread) {
  const int saved = omp_get_max_threads();
  for (A_long height : {1, 7, 32, 33, 65, 100}) {
    Blur reference = busy_image(40, height);
    blur_row_range(0, height, reference.color.data(), reference.result.data(), 40, *reference.state);
    for (int threads = 1; threads <= 2; ++threads) {
      omp_set_num_threads(threads);
      Blur b = busy_image(40, height);
      std::fill(b.result.begin(), b.result.end(), kNaN);
      std::fill(b.weight.begin(), b.weight.end(), kNaN);
      b.run_all();
      EXPECT_EQ(std::memcmp(b.result.data(), reference.result.data(), b.result.size() * sizeof(float)), 0)
          << "height " << height << ", threads " << threads;
      EXPECT_EQ(std::memcmp(b.weight.data(), reference.weight.data(), b.weight.size() * sizeof(float)), 0)
          << "height " << height << ", threads " << threads;
    }
  }
  omp_set_num_threads(saved);
}

// An image that holds nothing outside the runs is blurred on its runs alone:
// the same bits there, nothing written elsewhere, also when the result is
// written over the image itself. Without analysed shapes the blur does
// without shape_info, as if every record held 1.
TEST(BlurRows, BlurringTheRunsOfAnImageEmptyOutsideThemGivesTheSameBitsThere) {
  struct Case {
    PixelBox box;
    float angle;
    bool shapes;
  };
  const Case cases[] = {{{0, 0, 90, 40}, 0.0f, true}, {{20, 10, 70, 30}, 0.6f, true},
                        {{30, 5, 60, 35}, -2.2f, true}, {{20, 10, 70, 30}, 0.6f, false}};
  for (const Case& c : cases) {
    const RowSpans spans = RowSpans::turned(c.box, 90, 40, c.angle, 0);
    auto emptied = [&]() {
      Blur b = busy_image(90, 40);
      for (A_long r = 0; r < 40; ++r) {
        const RowSpan run = spans.row(r);
        for (A_long x = 0; x < 90; ++x) {
          if (x < run.first || x >= run.end) b.set(x, r, 0.5f, 0.5f, 0.5f, 0.0f);
        }
      }
      if (!c.shapes) {
        // Tails too small to call for shapes, but not zero: the records' rows still count.
        b.state->front_sharp_tail = 0.00005f;
        b.state->back_sharp_tail = 0.00009f;
        b.state->size_variation = 0.0f;
        b.state->max_shape_area = 1.0f;
        b.info.assign(b.info.size(), ShapeInfo{1.0f, 1.0f, 1.0f, 1.0f});
      }
      return b;
    };
    Blur whole = emptied();
    whole.run_all();
    Blur part = emptied();
    std::fill(part.result.begin(), part.result.end(), kNaN);
    std::fill(part.weight.begin(), part.weight.end(), kNaN);
    if (!c.shapes) part.info.assign(part.info.size(), ShapeInfo{kNaN, kNaN, kNaN, kNaN});  // must not be read
    blur_rows(part.color.data(), part.result.data(), 90, spans, *part.state, c.shapes);
    Blur in_place = emptied();
    const std::vector<float> image = in_place.color;
    blur_rows(in_place.color.data(), in_place.color.data(), 90, spans, *in_place.state, c.shapes);
    for (A_long r = 0; r < 40; ++r) {
      const RowSpan run = spans.row(r);
      for (A_long x = 0; x < 90; ++x) {
        const std::size_t p = part.idx(x, r);
        if (x >= run.first && x < run.end) {
          EXPECT_EQ(std::memcmp(&part.result[p * 4], &whole.result[p * 4], 4 * sizeof(float)), 0) << x << "," << r;
          EXPECT_EQ(std::memcmp(&part.weight[p], &whole.weight[p], sizeof(float)), 0) << x << "," << r;
          EXPECT_EQ(std::memcmp(&in_place.color[p * 4], &whole.result[p * 4], 4 * sizeof(float)), 0)
              << "in place " << x << "," << r;
        } else {
          EXPECT_TRUE(std::isnan(part.weight[p]) && std::isnan(part.result[p * 4]))
              << x << "," << r;
          EXPECT_EQ(std::memcmp(&in_place.color[p * 4], &image[p * 4], 4 * sizeof(float)), 0)
              << "in place " << x << "," << r;
        }
      }
    }
  }
}

// Without state.weight_sum the blur divides each row's colour by its weights
// as it writes the row back: the bits of dividing the unnormalised sums
// afterwards by the reciprocal of every positive weight (colour only),
// with transparent pixels, pixels whose alpha is not a number, and pixels
// that no smear reaches.
TEST(BlurRows, DividesEachRowByItsWeightsAsItIsWrittenBack) {
  Blur sums = busy_image(240, 9);
  for (A_long x = 0; x < 240; x += 29) sums.color[sums.idx(x, 4) * 4 + 3] = kNaN;
  for (A_long x = 150; x < 240; ++x) sums.set(x, 7, 0.5f, 0.5f, 0.5f, 0.0f);  // a row's end that nothing reaches
  sums.front(120);
  sums.back(40);
  Blur divided = busy_image(240, 9);
  divided.color = sums.color;
  divided.front(120);
  divided.back(40);
  divided.state->weight_sum = nullptr;
  sums.run_all();
  divided.run_all();
  for (std::size_t p = 0; p < sums.weight.size(); ++p) {
    float* r = &sums.result[p * 4];
    if (sums.weight[p] > 0.0f) {
      const float inverse = 1.0f / sums.weight[p];
      r[0] *= inverse;
      r[1] *= inverse;
      r[2] *= inverse;
    }
  }
  EXPECT_EQ(std::memcmp(sums.result.data(), divided.result.data(), sums.result.size() * sizeof(float)), 0);
}

// The vector kernels (smear walk and fade groups) of every instruction set
// this processor runs against the plain ones on whole images: no fades,
// fades that group adjacent pixels (one size factor for all,
// or for runs of pixels) and fades that cannot (a size factor per pixel),
// with pixels whose alpha is not a number.
TEST(BlurRows, TheVectorKernelsGiveThePlainKernelsBits) {
  struct Case {
    const char* name;
    A_long front_fade, back_fade;
    float size_variation;
    A_long run;  // pixels of one area in a row
  };
  const Case cases[] = {
      {"no fades, one size factor", 0, 0, 0.0f, 1},
      {"long fades, one size factor", 100, 100, 0.0f, 1},
      {"front fade only, runs of one area", 37, 0, 0.6f, 23},
      {"back fade only, runs of one area", 0, 60, 0.3f, 40},
      {"short fades, a size factor per pixel", 5, 3, 0.7f, 1},
  };
  for (const Case& c : cases) {
    auto image = [&]() {
      Blur b = busy_image(300, 12);
      for (A_long r = 0; r < 12; ++r) {
        for (A_long x = 0; x < 300; ++x) {
          b.info[b.idx(x, r)].area = 1.0f + static_cast<float>((x / c.run) % 5);
          if ((x * 13 + r * 7) % 41 == 0) b.color[b.idx(x, r) * 4 + 3] = kNaN;
        }
      }
      RenderState& st = *b.state;
      st.size_variation = c.size_variation;
      st.front_fade_length = c.front_fade;
      st.back_fade_length = c.back_fade;
      build_falloff_table(st.front_fade_weights, std::max<A_long>(c.front_fade, 1));
      build_falloff_table(st.back_fade_weights, std::max<A_long>(c.back_fade, 1));
      b.front(250);
      b.back(90);
      return b;
    };
    std::size_t count = 0;
    const SmearKernels* kernels = runnable_smear_kernels(&count);
    Blur plain = image();
    force_smear_kernels(&kernels[count - 1]);
    plain.run_all();
    for (std::size_t k = 0; k + 1 < count; ++k) {
      Blur vector = image();
      force_smear_kernels(&kernels[k]);
      vector.run_all();
      const std::string where = std::string(c.name) + " (" + kernels[k].name + ")";
      EXPECT_EQ(std::memcmp(plain.result.data(), vector.result.data(), plain.result.size() * sizeof(float)), 0) << where;
      EXPECT_EQ(std::memcmp(plain.weight.data(), vector.weight.data(), plain.weight.size() * sizeof(float)), 0) << where;
    }
    force_smear_kernels(nullptr);
  }
}

}  // namespace
