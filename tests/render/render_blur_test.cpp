// Pieces of the render driver that need no whole host: the refusal of a
// render too large for 32-bit float counts.
#include "render/render_blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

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
  EXPECT_EQ(render_blur(&host.in_data, &input, &output, PF_LRect{0, 0, 16384, 16384}, *state, PixelDepth::bits8),
            PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(CopyOnlyHost::copies, 1);
  EXPECT_EQ(CopyOnlyHost::acquisitions, 0);
  EXPECT_EQ(state->color_buf, nullptr);
}

}  // namespace
