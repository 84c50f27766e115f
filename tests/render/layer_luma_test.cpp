// The Noise Layer's luminance map, with a small host that serves the layer
// and memory that counts its handles.
#include "render/layer_luma.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "render/render_blur.h"
#include "shell/params.h"
#include "tests/support/test_memory.h"

namespace {

// Serves one layer through the two parameter callbacks of a PF_InData. The callbacks are plain
// function pointers, so their lambdas capture nothing; they find the object through its address in
// effect_ref, which of() casts back. An object must therefore stay where it was constructed: a
// copy's in_data would still lead to the first one.
class LayerHost {
 public:
  LayerHost(A_long width, A_long height) {
    std::memset(&in_data, 0, sizeof in_data);
    in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
    in_data.width = width;
    in_data.height = height;
    in_data.inter.checkout_param = [](PF_ProgPtr ref, PF_ParamIndex index, A_long, A_long, A_u_long,
                                      PF_ParamDef* def) -> PF_Err {
      LayerHost& host = of(ref);
      host.checked_out_index = index;
      // Counted before the error return, so a failed checkout counts too; on that path def is left
      // untouched.
      ++host.checkouts;
      if (host.checkout_err != PF_Err_NONE) return host.checkout_err;
      def->u.ld = host.layer;
      return PF_Err_NONE;
    };
    in_data.inter.checkin_param = [](PF_ProgPtr ref, PF_ParamDef*) -> PF_Err {
      ++of(ref).checkins;
      return PF_Err_NONE;
    };
  }
  static LayerHost& of(PF_ProgPtr ref) { return *reinterpret_cast<LayerHost*>(ref); }

  PF_InData in_data;
  PF_EffectWorld layer{};
  PF_Err checkout_err = PF_Err_NONE;
  PF_ParamIndex checked_out_index = -1;
  int checkouts = 0;
  int checkins = 0;
};

// An image with its own pixels and a PF_EffectWorld that points into them. A copy's def would
// still point at the source's pixels. Pixels start zeroed, that is, transparent black.
template <class Pixel>
struct Image {
  // The padding is in pixels, not bytes: a width of 7 with padding 3 gives a stride of 10 pixels,
  // so 40 rowbytes for the four-byte PF_Pixel.
  Image(A_long w, A_long h, A_long padding = 0) : stride(w + padding), pixels(static_cast<std::size_t>(stride * h)) {
    def.width = w;
    def.height = h;
    def.rowbytes = static_cast<A_long>(stride * sizeof(Pixel));
    def.data = reinterpret_cast<PF_PixelPtr>(pixels.data());
  }
  Pixel& at(A_long x, A_long y) { return pixels[static_cast<std::size_t>(y * stride + x)]; }
  // Must stay declared before pixels, whose size is computed from it: members are initialised in
  // order of declaration.
  A_long stride;
  std::vector<Pixel> pixels;
  PF_EffectWorld def{};
};

// A render state with the working geometry of a width x height input.
std::unique_ptr<RenderState> state_for(A_long width, A_long height, float downsample = 1.0f) {
  auto state = std::make_unique<RenderState>();
  WorkGeometry g;
  EXPECT_TRUE(work_geometry(width, height, g));
  state->margin_x = g.margin_x;
  state->margin_y = g.margin_y;
  state->work_width = g.work_width;
  state->work_height = g.work_height;
  state->downsample = downsample;
  return state;
}

// The unturned map's value for input pixel (x, y). The map covers the working area, so the margins
// are added first and a row is work_width floats long.
float map_at(const RenderState& s, A_long x, A_long y) {
  return s.layer_luma_src[(y + s.margin_y) * s.work_width + x + s.margin_x];
}

class LayerLumaTest : public ::testing::Test {
 protected:
  // Runs after failed builds too, so a handle the build obtained but left behind is returned here
  // before the balance is checked. Some tests have already given both back, so a second give_back
  // must do no harm.
  void TearDown() override {
    give_back(memory_record, src_map);
    give_back(memory_record, map);
    EXPECT_TRUE(memory.balanced());
  }
  TestMemory memory;
  HandleMemory memory_record = memory.memory();
  LockedHandle src_map, map;
};

TEST_F(LayerLumaTest, EightBitLuminanceIsWeightedByAlphaAndPlacedAtTheInputPixel) {
  const PF_Pixel colours[] = {
      {255, 255, 255, 255},  // opaque white
      {255, 0, 0, 0},        // opaque black
      {0, 255, 255, 255},    // transparent white
      {255, 255, 0, 0},      // red
      {255, 0, 255, 0},      // green
      {255, 0, 0, 255},      // blue
      {128, 255, 255, 255},  // half-transparent white
  };
  // Channels are in the order alpha, red, green, blue. Each value is the weighted sum of the
  // colours (0.299, 0.587, 0.114) times alpha, each scaled by 255: the last is 1 x 128 / 255 =
  // 0.50196.
  const float expected[] = {1.0f, 0.0f, 0.0f, 0.29899999f, 0.58700001f, 0.114f, 0.50196081f};
  // The padding makes row 1 start at pixel 10, so a reader that took rows to be 7 pixels long
  // would miss the colours.
  Image<PF_Pixel> layer(7, 2, 3);
  for (A_long x = 0; x < 7; ++x) layer.at(x, 1) = colours[x];
  Image<PF_Pixel> input(7, 2);
  LayerHost host(7, 2);
  host.layer = layer.def;
  auto state = state_for(7, 2);
  // Four such bytes read as a float are about 3.4e38, which no expected luminance equals, so an
  // unwritten value cannot pass for a written one.
  memory.fill_new_with = 0x7f;

  ASSERT_EQ(build_layer_luma(&host.in_data, memory_record, input.def, PixelDepth::bits8, *state, src_map, map),
            PF_Err_NONE);
  EXPECT_EQ(host.checked_out_index, DB_NOISE_LAYER);
  EXPECT_EQ(host.checkins, 1);
  ASSERT_NE(state->layer_luma_src, nullptr);
  ASSERT_NE(state->layer_luma, nullptr);
  float sum = 0.0f;
  for (A_long x = 0; x < 7; ++x) {
    EXPECT_EQ(map_at(*state, x, 0), 0.0f);
    EXPECT_EQ(map_at(*state, x, 1), expected[x]) << x;
    sum += map_at(*state, x, 1);
  }
  // Nothing else is written: the render clears the margins as far as the
  // turn reads them, and the turn writes the turned map.
  const std::uint32_t untouched = 0x7f7f7f7fu;
  int written = 0, turned_written = 0;
  float all = 0.0f;
  for (A_long i = 0; i < state->work_width * state->work_height; ++i) {
    std::uint32_t bits, turned_bits;
    // The bits are compared, not the float values, so that the fill pattern is recognised exactly.
    std::memcpy(&bits, &state->layer_luma_src[i], 4);
    std::memcpy(&turned_bits, &state->layer_luma[i], 4);
    if (bits != untouched) {
      ++written;
      all += state->layer_luma_src[i];
    }
    if (turned_bits != untouched) ++turned_written;
  }
  // All 7 x 2 input pixels, including the transparent row 0, whose zeros must be written as well.
  EXPECT_EQ(written, 14);
  // Exact equality holds because both sums add row 1 from left to right, and row 0 adds only zeros
  // before it.
  EXPECT_EQ(all, sum);
  EXPECT_EQ(turned_written, 0);
}

TEST_F(LayerLumaTest, SixteenBitAndFloatLayersUseTheirOwnScale) {
  Image<PF_Pixel16> layer16(2, 1);
  layer16.at(0, 0) = PF_Pixel16{32768, 32768, 32768, 32768};
  layer16.at(1, 0) = PF_Pixel16{16384, 32768, 32768, 32768};
  Image<PF_Pixel16> input16(2, 1);
  LayerHost host(2, 1);
  host.layer = layer16.def;
  auto state = state_for(2, 1);
  ASSERT_EQ(build_layer_luma(&host.in_data, memory_record, input16.def, PixelDepth::bits16, *state, src_map, map),
            PF_Err_NONE);
  EXPECT_EQ(map_at(*state, 0, 0), 1.0f);
  EXPECT_EQ(map_at(*state, 1, 0), 0.5f);
  // The same two handles serve the second build, so the first pair goes back before it.
  give_back(memory_record, src_map);
  give_back(memory_record, map);

  Image<PF_PixelFloat> layer_float(2, 1);
  // Float values are not clamped: white at 2.0 gives 2.0, and a red of -1.0 gives -0.299.
  layer_float.at(0, 0) = PF_PixelFloat{1.0f, 2.0f, 2.0f, 2.0f};
  layer_float.at(1, 0) = PF_PixelFloat{1.0f, -1.0f, 0.0f, 0.0f};
  Image<PF_PixelFloat> input_float(2, 1);
  host.layer = layer_float.def;
  state = state_for(2, 1);
  ASSERT_EQ(build_layer_luma(&host.in_data, memory_record, input_float.def, PixelDepth::bits_float, *state, src_map,
                             map),
            PF_Err_NONE);
  EXPECT_EQ(map_at(*state, 0, 0), 2.0f);
  EXPECT_EQ(map_at(*state, 1, 0), -0.29899999f);
}

TEST_F(LayerLumaTest, AnOffsetLayerLeavesTheUncoveredInputPixelsAtZero) {
  Image<PF_Pixel> layer(4, 3);
  for (A_long y = 0; y < 3; ++y) {
    for (A_long x = 0; x < 4; ++x) layer.at(x, y) = PF_Pixel{255, 255, 255, 255};
  }
  // The origins differ by 1 - 3 = -2 across and -1 - (-2) = 1 down. Layer column x - 2 exists from
  // x = 2 on, and layer row y + 1 only up to y = 1.
  layer.def.origin_x = 3;
  layer.def.origin_y = -2;
  Image<PF_Pixel> input(4, 3);
  input.def.origin_x = 1;
  input.def.origin_y = -1;
  // Input pixel (x, y) reads layer pixel (x - 2, y + 1).
  LayerHost host(4, 3);
  host.layer = layer.def;
  auto state = state_for(4, 3);
  ASSERT_EQ(build_layer_luma(&host.in_data, memory_record, input.def, PixelDepth::bits8, *state, src_map, map),
            PF_Err_NONE);
  for (A_long y = 0; y < 3; ++y) {
    for (A_long x = 0; x < 4; ++x) {
      const bool covered = x >= 2 && y <= 1;
      EXPECT_EQ(map_at(*state, x, y), covered ? 1.0f : 0.0f) << x << "," << y;
    }
  }
}

TEST_F(LayerLumaTest, OnlyALayerOfTheDownsampledSizeGivesAMap) {
  // Half resolution of a 21 x 10 layer: 10.5 columns round up to 11.
  struct Case {
    A_long width, height;
    bool map;
  };
  // One exact match, then a width rounded down, a height one row too large, and an empty layer
  // with no data. A mismatch is no error: the build succeeds and both map pointers stay null.
  for (const Case c : {Case{11, 5, true}, Case{10, 5, false}, Case{11, 6, false}, Case{0, 0, false}}) {
    Image<PF_Pixel> layer(c.width, c.height);
    if (c.width == 0) layer.def.data = nullptr;
    Image<PF_Pixel> input(11, 5);
    LayerHost host(21, 10);
    host.layer = layer.def;
    auto state = state_for(11, 5, 0.5f);
    ASSERT_EQ(build_layer_luma(&host.in_data, memory_record, input.def, PixelDepth::bits8, *state, src_map, map),
              PF_Err_NONE);
    EXPECT_EQ(state->layer_luma_src != nullptr, c.map) << c.width << " x " << c.height;
    EXPECT_EQ(state->layer_luma != nullptr, c.map);
    // One handle for each map, and none when the size does not fit.
    EXPECT_EQ(memory.new_calls, c.map ? 2 : 0);
    EXPECT_EQ(host.checkins, 1);
    give_back(memory_record, src_map);
    give_back(memory_record, map);
    // The memory outlives the cases, unlike the host, so its count starts again for each.
    memory.new_calls = 0;
  }
}

TEST_F(LayerLumaTest, FailuresCheckTheLayerInAndLeaveWhatWasObtainedToTheCaller) {
  Image<PF_Pixel> layer(3, 3);
  Image<PF_Pixel> input(3, 3);
  {
    LayerHost host(3, 3);
    host.layer = layer.def;
    host.checkout_err = 21;
    auto state = state_for(3, 3);
    EXPECT_EQ(build_layer_luma(&host.in_data, memory_record, input.def, PixelDepth::bits8, *state, src_map, map), 21);
    // The checkin is expected even though the checkout failed, and the checkout's error comes back
    // unchanged.
    EXPECT_EQ(host.checkins, 1);
    EXPECT_EQ(memory.new_calls, 0);
  }
  {
    LayerHost host(3, 3);
    host.layer = layer.def;
    memory.fail_lock_at = 2;  // the second map
    auto state = state_for(3, 3);
    EXPECT_EQ(build_layer_luma(&host.in_data, memory_record, input.def, PixelDepth::bits8, *state, src_map, map),
              PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host.checkins, 1);
    EXPECT_NE(src_map.data, nullptr);
    // The second handle was allocated before its lock failed, so the caller still has to return it
    // along with the locked first one; TearDown does so and checks the balance.
    EXPECT_NE(map.handle, nullptr);
    EXPECT_EQ(state->layer_luma, nullptr);
  }
}

}  // namespace
