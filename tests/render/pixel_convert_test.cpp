// The per-pixel conversions between host pixels and the working image.
#include "render/pixel_convert.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "effect/render_state.h"

namespace {

// A 5 x 5 working image with margins 1 (left) and 2 (top): host pixel (x, y)
// lives at working pixel (x + 1, y + 2).
class ConvertTest : public ::testing::Test {
 protected:
  // The state borrows the vectors' storage, so resizing either vector later would leave its
  // pointers dangling. The -9 fill lets a test tell an untouched float from a loaded one.
  void SetUp() override {
    state = std::make_unique<RenderState>();
    state->work_width = 5;
    state->work_height = 5;
    state->margin_x = 1;
    state->margin_y = 2;
    color.assign(5 * 5 * 4, -9.0f);
    result.assign(5 * 5 * 4, 0.0f);
    state->color_buf = color.data();
    state->result_buf = result.data();
  }
  // Host pixel (2, 1) starts at float ((1 + 2) * 5 + 2 + 1) * 4 = 72. Only x from -1 to 3 and y
  // from -2 to 2 stay inside the working image.
  float* color_at(int x, int y) { return &color[((y + 2) * 5 + x + 1) * 4]; }
  float* result_at(int x, int y) { return &result[((y + 2) * 5 + x + 1) * 4]; }
  // Fills the host pixel that `stored` reads back, in working order: alpha comes last here but
  // first in the host's pixels.
  void set_result(float r, float g, float b, float a) {
    float* p = result_at(1, 1);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  }
  // Host pixel (1, 1) as `store_pixel` writes it at `gain`.
  template <class Pixel>
  Pixel stored(PF_Err (*store_pixel)(void*, A_long, A_long, Pixel*, Pixel*), float gain) {
    // The output starts at 9 in each channel, so a channel the store skipped would show.
    state->brightness_gain = gain;
    Pixel out{9, 9, 9, 9};
    EXPECT_EQ(store_pixel(state.get(), 1, 1, nullptr, &out), PF_Err_NONE);
    return out;
  }
  PF_Pixel store8(float gain) { return stored(store_pixel_8, gain); }
  PF_Pixel16 store16(float gain) { return stored(store_pixel_16, gain); }
  PF_PixelFloat store_float(float gain) { return stored(store_pixel_float, gain); }

  std::unique_ptr<RenderState> state;
  std::vector<float> color, result;
};

TEST_F(ConvertTest, LoadsPlaceChannelsAtTheirWorkingPixelAndLeaveTheDestination) {
  PF_Pixel in8{255, 128, 0, 1};  // alpha, red, green, blue
  PF_Pixel out8{7, 7, 7, 7};
  ASSERT_EQ(load_pixel_8(state.get(), 2, 1, &in8, &out8), PF_Err_NONE);
  const float* p = color_at(2, 1);
  EXPECT_EQ(p[0], 0.50196081f);
  EXPECT_EQ(p[1], 0.0f);
  EXPECT_EQ(p[2], 0.003921569f);
  EXPECT_EQ(p[3], 1.0f);
  EXPECT_EQ(out8.alpha, 7);
  EXPECT_EQ(out8.red, 7);
  // Only that working pixel was written.
  int written = 0;
  // This count has to precede the next load, which writes another pixel of the same buffer.
  for (float v : color) written += v != -9.0f;
  EXPECT_EQ(written, 4);

  PF_Pixel16 in16{32768, 16384, 1, 0};
  PF_Pixel16 out16{7, 7, 7, 7};
  ASSERT_EQ(load_pixel_16(state.get(), 0, 0, &in16, &out16), PF_Err_NONE);
  p = color_at(0, 0);
  // Full scale at 16 bits is 32768, so 16384 is exactly one half.
  EXPECT_EQ(p[0], 0.5f);
  EXPECT_EQ(p[1], 1.0f / 32768.0f);
  EXPECT_EQ(p[2], 0.0f);
  EXPECT_EQ(p[3], 1.0f);
  EXPECT_EQ(out16.red, 7);

  PF_PixelFloat inf{0.25f, 3.5f, -0.2f, 2.0f};
  PF_PixelFloat outf{7, 7, 7, 7};
  ASSERT_EQ(load_pixel_float(state.get(), 2, 0, &inf, &outf), PF_Err_NONE);
  p = color_at(2, 0);
  // Float channels are only reordered: values above 1 and below 0 survive the load.
  EXPECT_EQ(p[0], 3.5f);
  EXPECT_EQ(p[1], -0.2f);
  EXPECT_EQ(p[2], 2.0f);
  EXPECT_EQ(p[3], 0.25f);
  EXPECT_EQ(outf.red, 7.0f);
}

TEST_F(ConvertTest, EveryByteAndEveryShortComesBackUnchangedAtGainOne) {
  for (int v = 0; v <= 255; ++v) {
    // Green runs against the other channels, so swapping it with one of them would show.
    PF_Pixel in{static_cast<A_u_char>(v), static_cast<A_u_char>(v), static_cast<A_u_char>(255 - v),
                static_cast<A_u_char>(v)};
    load_pixel_8(state.get(), 1, 1, &in, nullptr);
    // Takes the place of a render by handing the loaded pixel on unchanged, so the store sees
    // exactly what the load produced.
    std::copy(color_at(1, 1), color_at(1, 1) + 4, result_at(1, 1));
    const PF_Pixel out = store8(1.0f);
    ASSERT_EQ(out.alpha, v);
    ASSERT_EQ(out.red, v);
    ASSERT_EQ(out.green, 255 - v);
    ASSERT_EQ(out.blue, v);
  }
  // Full scale itself is included. Because stores truncate, a product landing just below v would
  // come back as v - 1.
  for (int v = 0; v <= 32768; ++v) {
    PF_Pixel16 in{static_cast<A_u_short>(v), static_cast<A_u_short>(v), static_cast<A_u_short>(32768 - v), 0};
    load_pixel_16(state.get(), 1, 1, &in, nullptr);
    std::copy(color_at(1, 1), color_at(1, 1) + 4, result_at(1, 1));
    const PF_Pixel16 out = store16(1.0f);
    ASSERT_EQ(out.alpha, v);
    ASSERT_EQ(out.red, v);
    ASSERT_EQ(out.green, 32768 - v);
  }
}

TEST_F(ConvertTest, StoresTruncateAndLimitColourButNotAlpha) {
  set_result(0.999f, 0.6f, 0.0f, 0.5f);
  const PF_Pixel truncated = store8(1.0f);
  // 0.999 * 255 = 254.7 becomes 254, where rounding would give 255; alpha 0.5 * 255 = 127.5
  // becomes 127.
  EXPECT_EQ(truncated.red, 254);
  EXPECT_EQ(truncated.green, 153);
  EXPECT_EQ(truncated.alpha, 127);

  // Gain 2 drives red 0.6 to full intensity in each depth; alpha ignores it.
  const PF_Pixel doubled8 = store8(2.0f);
  // 0.6 * 2 = 1.2 is limited to 1 before scaling, which gives 255.
  EXPECT_EQ(doubled8.green, 255);
  EXPECT_EQ(doubled8.alpha, 127);
  const PF_Pixel16 doubled16 = store16(2.0f);
  EXPECT_EQ(doubled16.green, 32768);
  EXPECT_EQ(doubled16.alpha, 16384);
  const PF_PixelFloat doubled_float = store_float(2.0f);
  EXPECT_EQ(doubled_float.green, 1.0f);
  EXPECT_EQ(doubled_float.alpha, 0.5f);

  // Gain 0 clears the colour and leaves alpha.
  const PF_Pixel none8 = store8(0.0f);
  EXPECT_EQ(none8.red, 0);
  EXPECT_EQ(none8.green, 0);
  EXPECT_EQ(none8.alpha, 127);
  const PF_Pixel16 none16 = store16(0.0f);
  EXPECT_EQ(none16.green, 0);
  EXPECT_EQ(none16.alpha, 16384);
}

TEST_F(ConvertTest, FloatStoresLimitColourFromAboveOnly) {
  set_result(3.5f, -0.2f, 1.0f, 1.5f);
  const PF_PixelFloat out = store_float(1.0f);
  // 3.5 is cut to 1, while the negative green and the alpha of 1.5 pass through.
  EXPECT_EQ(out.red, 1.0f);
  EXPECT_EQ(out.green, -0.2f);
  EXPECT_EQ(out.blue, 1.0f);
  EXPECT_EQ(out.alpha, 1.5f);
}

}  // namespace
