// Pieces of the render driver that need no whole host: the normalisation of
// the runs of rows, and the refusal of a render too large for 32-bit float counts.
#include "render/render_blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

TEST(NormalizeRows, DividesColourByAPositiveWeightSumInsideTheRunsOnly) {
  auto state = std::make_unique<RenderState>();
  state->work_width = 6;
  state->work_height = 2;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> weight_sum = {9, 9, 9, 9, 9, 9, 4.0f, 2.0f, 0.0f, nan, -1.0f, 0.5f};
  std::vector<float> result(6 * 2 * 4);
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = static_cast<float>(i % 4 + 1);
  state->weight_sum = weight_sum.data();
  state->result_buf = result.data();

  // Row 1, columns 1 to 5.
  normalize_rows(RowSpans::of_box(PixelBox{1, 1, 6, 2}, 6), *state);
  const float expected_rgb_scale[] = {1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 2.0f};
  for (int x = 0; x < 6; ++x) {
    const float* r = &result[(6 + x) * 4];
    EXPECT_EQ(r[0], 1.0f * expected_rgb_scale[x]) << x;
    EXPECT_EQ(r[1], 2.0f * expected_rgb_scale[x]) << x;
    EXPECT_EQ(r[2], 3.0f * expected_rgb_scale[x]) << x;
    EXPECT_EQ(r[3], 4.0f) << x;  // alpha keeps its value
  }
  // Row 0 is untouched.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(result[i], static_cast<float>(i % 4 + 1));
}

// A host just large enough for the driver to reach its working geometry:
// the copy succeeds, any suite request is noted and refused.
struct CopyOnlyHost {
  CopyOnlyHost() {
    std::memset(&in_data, 0, sizeof in_data);
    basic.AcquireSuite = [](const char*, A_long, const void**) -> SPErr {
      ++acquisitions;
      return kSPSuiteNotFoundError;
    };
    basic.ReleaseSuite = [](const char*, A_long) -> SPErr { return kSPNoError; };
    utils.copy = [](PF_ProgPtr, PF_EffectWorld*, PF_EffectWorld*, PF_Rect*, PF_Rect*) -> PF_Err {
      ++copies;
      return PF_Err_NONE;
    };
    in_data.pica_basicP = &basic;
    in_data.utils = &utils;
    in_data.downsample_x = {1, 1};
    in_data.downsample_y = {1, 1};
    acquisitions = 0;
    copies = 0;
  }
  static inline int acquisitions = 0;
  static inline int copies = 0;
  SPBasicSuite basic{};
  PF_UtilCallbacks utils{};
  PF_InData in_data;
};

TEST(RenderBlur, RefusesAnInputTooLargeForItsWorkingBuffersBeforeObtainingAnything) {
  CopyOnlyHost host;
  // The pixels are never read: the render stops at its geometry.
  PF_EffectWorld input{}, output{};
  input.width = output.width = 16384;
  input.height = output.height = 16384;
  output.extent_hint = PF_Rect{0, 0, 16384, 16384};
  auto state = std::make_unique<RenderState>();
  state->front_length = 10;
  EXPECT_EQ(render_blur(&host.in_data, &input, &output, *state, PixelDepth::bits8), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(CopyOnlyHost::copies, 1);
  EXPECT_EQ(CopyOnlyHost::acquisitions, 0);
  EXPECT_EQ(state->color_buf, nullptr);
}

}  // namespace
