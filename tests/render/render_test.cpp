// Whole renders through the module, loaded and driven by the standalone host:
// the copy shortcut, the depths, the smear's direction, the Noise Layer's
// size test, host memory that is reused unfilled, and a sweep that fails
// every host call of a render in turn.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "shell/params.h"
#include "standalone/host.h"

namespace {

using standalone::World;

float full_scale(int depth) { return depth == 8 ? 255.0f : depth == 16 ? 32768.0f : 1.0f; }

// Sets pixel (x, y) from alpha, red, green, blue in 0..1.
void paint(World& w, A_long x, A_long y, float a, float r, float g, float b) {
  const float k = full_scale(w.depth());
  const float v[4] = {a, r, g, b};
  for (int c = 0; c < 4; ++c) w.set_channel(x, y, c, v[c] * k);
}

// Channel c (0 alpha, 1 red, 2 green, 3 blue) of pixel (x, y) in 0..1.
float value(const World& w, A_long x, A_long y, int c) { return w.channel(x, y, c) / full_scale(w.depth()); }

// A transparent image with an opaque orange square in the middle.
World square_image(A_long size, int depth) {
  World w(size, size, depth);
  for (A_long y = size / 2 - 2; y < size / 2 + 2; ++y) {
    for (A_long x = size / 2 - 2; x < size / 2 + 2; ++x) paint(w, x, y, 1.0f, 1.0f, 0.6f, 0.2f);
  }
  return w;
}

// Every byte a different value, so a copy shows.
World pattern(A_long width, A_long height, int depth) {
  World w(width, height, depth);
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      paint(w, x, y, static_cast<float>((x * 7 + y * 3) % 11) / 10.0f, static_cast<float>(x) / 16.0f,
            static_cast<float>(y) / 16.0f, static_cast<float>((x + y) % 5) / 4.0f);
    }
  }
  return w;
}

class RenderTest : public ::testing::Test {
 protected:
  RenderTest() : host(standalone::load_module(standalone::default_module_path())) {}
  void SetUp() override { ASSERT_EQ(host.setup(), PF_Err_NONE); }

  void expect_balanced() {
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }

  PF_Err render(const World& input, World& output, int depth) {
    standalone::RenderRequest request;
    request.input = &input;
    request.depth = depth;
    return host.render(request, output);
  }

  standalone::Host host;
};

TEST_F(RenderTest, DefaultSettingsGiveAnExactCopyWithoutWorkingMemory) {
  for (int depth : {8, 16, 32}) {
    const World input = pattern(9, 7, depth);
    World output(9, 7, depth);
    host.reset_counts();
    ASSERT_EQ(render(input, output, depth), PF_Err_NONE);
    EXPECT_TRUE(output.same_pixels(input)) << depth;
    EXPECT_EQ(host.calls("host_new_handle"), 0) << depth;
    EXPECT_EQ(host.calls("iterate"), 0) << depth;
  }
  expect_balanced();
}

TEST_F(RenderTest, DownsamplingShortensLengthsBeforeTheCopyShortcut) {
  host.set(DB_FRONT_BLUR_STRENGTH, 1);
  host.set(DB_BACK_BLUR_STRENGTH, 1);
  host.set(DB_FRONT_ALPHA_FADE, 1);
  host.set(DB_BACK_ALPHA_FADE, 1);
  const World input = square_image(12, 8);

  standalone::RenderRequest half;
  half.input = &input;
  half.downsample_x = {1, 2};
  half.downsample_y = {1, 2};
  World output(12, 12, 8);
  host.reset_counts();
  ASSERT_EQ(host.render(half, output), PF_Err_NONE);
  EXPECT_TRUE(output.same_pixels(input));
  EXPECT_EQ(host.calls("host_new_handle"), 0);

  // At full resolution the same settings run the whole pipeline.
  World full(12, 12, 8);
  host.reset_counts();
  ASSERT_EQ(render(input, full, 8), PF_Err_NONE);
  EXPECT_EQ(host.calls("host_new_handle"), 2);
  EXPECT_EQ(host.calls("iterate"), 2);
  expect_balanced();
}

TEST_F(RenderTest, TheSmearRunsAlongTheAngleAndColoursTheTransparentSurroundings) {
  host.set(DB_FRONT_BLUR_STRENGTH, 6);
  host.set(DB_BACK_BLUR_STRENGTH, 6);
  struct Case {
    double angle;
    bool vertical;  // 0 degrees blurs down the columns, -90 along the rows
  };
  for (const Case c : {Case{0.0, true}, Case{-90.0, false}}) {
    host.set(DB_ANGLE, c.angle);
    for (int depth : {8, 16, 32}) {
      const World input = square_image(24, depth);
      World output(24, 24, depth);
      ASSERT_EQ(render(input, output, depth), PF_Err_NONE);
      // Three pixels beyond the square on either side: along the smear and across it.
      const A_long along[2][2] = {{12, 7}, {12, 16}};
      const A_long across[2][2] = {{7, 12}, {16, 12}};
      for (int i = 0; i < 2; ++i) {
        A_long ax = along[i][0], ay = along[i][1], cx = across[i][0], cy = across[i][1];
        if (!c.vertical) {
          std::swap(ax, ay);
          std::swap(cx, cy);
        }
        const std::string where = "angle " + std::to_string(c.angle) + " depth " + std::to_string(depth);
        EXPECT_GT(value(output, ax, ay, 0), 0.0f) << where;
        // The transparent pixel takes the square's colour.
        EXPECT_NEAR(value(output, ax, ay, 1), 1.0f, 0.02f) << where;
        EXPECT_NEAR(value(output, ax, ay, 2), 0.6f, 0.02f) << where;
        EXPECT_NEAR(value(output, ax, ay, 3), 0.2f, 0.02f) << where;
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(value(output, cx, cy, ch), 0.0f) << where << " channel " << ch;
      }
    }
  }
  expect_balanced();
}

TEST_F(RenderTest, EightBitAndFloatRendersAgreeWithinOneLevel) {
  host.set(DB_ANGLE, 30);
  host.set(DB_FRONT_BLUR_STRENGTH, 5);
  host.set(DB_BACK_BLUR_STRENGTH, 3);
  host.set(DB_FRONT_ALPHA_FADE, 2);
  host.set(DB_SIZE_VARIATION, 40);
  host.set(DB_BACK_SHARP_TAIL, 50);
  const World in8 = square_image(16, 8);
  World in16(16, 16, 16), in_float(16, 16, 32);
  for (A_long y = 0; y < 16; ++y) {
    for (A_long x = 0; x < 16; ++x) {
      for (int c = 0; c < 4; ++c) {
        in16.set_channel(x, y, c, std::round(value(in8, x, y, c) * 32768.0f));
        in_float.set_channel(x, y, c, value(in8, x, y, c));
      }
    }
  }
  World out8(16, 16, 8), out16(16, 16, 16), out_float(16, 16, 32);
  ASSERT_EQ(render(in8, out8, 8), PF_Err_NONE);
  ASSERT_EQ(render(in16, out16, 16), PF_Err_NONE);
  ASSERT_EQ(render(in_float, out_float, 32), PF_Err_NONE);
  int smeared = 0;
  for (A_long y = 0; y < 16; ++y) {
    for (A_long x = 0; x < 16; ++x) {
      smeared += value(in8, x, y, 0) == 0.0f && value(out_float, x, y, 0) > 0.0f;
      for (int c = 0; c < 4; ++c) {
        const float f = value(out_float, x, y, c);
        ASSERT_LE(f, 1.0f);
        EXPECT_NEAR(value(out8, x, y, c), f, 1.0f / 255.0f + 1e-6f) << x << "," << y << " channel " << c;
        EXPECT_NEAR(value(out16, x, y, c), f, 1.0f / 255.0f) << x << "," << y << " channel " << c;
      }
    }
  }
  EXPECT_GT(smeared, 8);
  expect_balanced();
}

TEST_F(RenderTest, TheNoiseLayerActsOnlyWhenItHasTheLayersSizeAtThisResolution) {
  host.set(DB_FRONT_BLUR_STRENGTH, 8);
  host.set(DB_BACK_BLUR_STRENGTH, 8);
  const World input = square_image(16, 8);

  // Half resolution of a 31 x 32 layer: 15.5 columns round up to 16.
  standalone::RenderRequest request;
  request.input = &input;
  request.depth = 8;
  request.downsample_x = {1, 2};
  request.downsample_y = {1, 2};
  request.full_width = 31;
  request.full_height = 32;
  World plain(16, 16, 8);
  ASSERT_EQ(host.render(request, plain), PF_Err_NONE);

  // An opaque black Noise Layer at full Noise Variation takes the smear away.
  host.set(DB_NOISE_TYPE, NOISE_TYPE_LAYER);
  host.set(DB_NOISE_VARIATION, 100);
  struct Case {
    A_long width, height;
    bool acts;
  };
  for (const Case c : {Case{16, 16, true}, Case{6, 16, false}, Case{16, 15, false}, Case{0, 0, false}}) {
    World noise(c.width, c.height, 8);
    for (A_long y = 0; y < c.height; ++y) {
      for (A_long x = 0; x < c.width; ++x) paint(noise, x, y, 1.0f, 0.0f, 0.0f, 0.0f);
    }
    request.noise_layer = c.width > 0 ? &noise : nullptr;
    World output(16, 16, 8);
    host.reset_counts();
    ASSERT_EQ(host.render(request, output), PF_Err_NONE);
    EXPECT_EQ(!output.same_pixels(plain), c.acts) << c.width << " x " << c.height;
    // The working buffers, plus the two maps when the layer fits.
    EXPECT_EQ(host.calls("host_new_handle"), c.acts ? 4 : 2) << c.width << " x " << c.height;
  }
  expect_balanced();
}

// A render that cannot start leaves the output as it was and copies nothing
// into it: an unknown depth reads no parameter at all; a failing checkout is
// returned as it is, after the records read so far are checked in again.
TEST_F(RenderTest, ARenderThatCannotStartLeavesTheOutputUntouched) {
  struct Case {
    const char* what;
    int depth;
    int failing_checkout;  // 0: none
    PF_Err expected;
    int checkouts, checkins;
  };
  for (const Case c : {Case{"a 24-bit depth", 24, 0, PF_Err_NONE, 0, 0},
                       Case{"the third checkout failing", 8, 3, 99, 3, 14}}) {
    host.set(DB_FRONT_BLUR_STRENGTH, 4);
    const World input = pattern(8, 8, 8);
    World output(8, 8, 8);
    const World before = output;
    host.reset_counts();
    if (c.failing_checkout) host.fail_call("checkout_param", c.failing_checkout, 99);
    EXPECT_EQ(render(input, output, c.depth), c.expected) << c.what;
    EXPECT_TRUE(output.same_pixels(before)) << c.what;
    EXPECT_EQ(host.calls("copy"), 0) << c.what;
    EXPECT_EQ(host.calls("checkout_param"), c.checkouts) << c.what;
    EXPECT_EQ(host.calls("checkin_param"), c.checkins) << c.what;
    expect_balanced();
  }
}

TEST_F(RenderTest, ABufferThatCannotBeLockedEndsTheRenderBeforeAnyStage) {
  host.set(DB_FRONT_BLUR_STRENGTH, 4);
  const World input = pattern(8, 8, 8);
  World output(8, 8, 8);
  host.reset_counts();
  host.fail_call("host_lock_handle", 2);  // result_buf
  EXPECT_EQ(render(input, output, 8), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(host.calls("host_new_handle"), 2);
  EXPECT_EQ(host.calls("host_unlock_handle"), 1);
  EXPECT_EQ(host.calls("host_dispose_handle"), 2);
  EXPECT_EQ(host.calls("iterate"), 0);
  EXPECT_TRUE(output.same_pixels(input));  // the copy stays
  expect_balanced();
}

// Fails every failable host call of one render in turn: the render must
// report an error, give back everything and leave no fault.
void sweep(standalone::Host& host, int depth, const World& input, const World* noise_layer) {
  // The sweep is about host calls, not threads: the module's parallel regions
  // run on this thread alone, which keeps hundreds of renders quick on a busy
  // machine.
  struct OneThread {
    int before = omp_get_max_threads();
    OneThread() { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(before); }
  } one_thread;
  standalone::RenderRequest request;
  request.input = &input;
  request.noise_layer = noise_layer;
  request.depth = depth;
  World output(input.width(), input.height(), depth);
  host.options.log_calls = true;
  host.reset_counts();
  ASSERT_EQ(host.render(request, output), PF_Err_NONE);
  const long count = host.failable_calls();
  ASSERT_GT(count, 20);
  for (long n = 1; n <= count; ++n) {
    World failed(input.width(), input.height(), depth);
    host.reset_counts();
    host.fail_any_call(n);
    const PF_Err err = host.render(request, failed);
    ASSERT_EQ(host.injected_failures(), 1) << "call " << n;
    host.disarm();
    std::string op;
    for (const standalone::CallRecord& call : host.log()) {
      if (call.failed) op = call.op + " " + call.note;
    }
    // A refused suite reaches the host as 512, memory that cannot be had as
    // 4, any other failure as the call's own error.
    PF_Err expected = standalone::kInjectedError;
    if (op.rfind("AcquireSuite", 0) == 0) expected = PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (op.rfind("host_new_handle", 0) == 0 || op.rfind("host_lock_handle", 0) == 0) {
      expected = PF_Err_OUT_OF_MEMORY;
    }
    EXPECT_EQ(err, expected) << "call " << n << ": " << op;
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << "call " << n << ": " << op << ": " << why;
  }
}

void set_every_stage(standalone::Host& host) {
  host.set(DB_ANGLE, 20);
  host.set(DB_SIZE_VARIATION, 50);
  host.set(DB_FRONT_BLUR_STRENGTH, 3);
  host.set(DB_FRONT_ALPHA_FADE, 2);
  host.set(DB_FRONT_SHARP_TAIL, 30);
  host.set(DB_BACK_BLUR_STRENGTH, 2);
  host.set(DB_BACK_ALPHA_FADE, 1);
  host.set(DB_BACK_SHARP_TAIL, 40);
  host.set(DB_NOISE_VARIATION, 60);
}

// Host memory as dirblur gets it (not filled, large blocks reused from one
// render to the next with whatever the last render left in them) gives the
// same image as fresh memory filled with a pattern: the render reads only
// what it wrote. Frames of 240 x 180 have working buffers large enough to be
// reused; a frame of another size in between takes other blocks.
TEST_F(RenderTest, ReusedUnfilledHostMemoryGivesTheSameImageAsFreshFilledMemory) {
  set_every_stage(host);
  host.set(DB_FRONT_BLUR_STRENGTH, 40);
  host.set(DB_BACK_BLUR_STRENGTH, 25);
  host.set(DB_FRONT_ALPHA_FADE, 12);
  struct Frame {
    A_long width, height;
    int depth;
  };
  const Frame frames[] = {{240, 180, 8}, {240, 180, 8}, {240, 180, 32}, {200, 170, 8}, {240, 180, 8}};
  std::vector<World> expected;
  for (const Frame& f : frames) {
    const World input = pattern(f.width, f.height, f.depth);
    expected.emplace_back(f.width, f.height, f.depth);
    ASSERT_EQ(render(input, expected.back(), f.depth), PF_Err_NONE);
  }
  host.options.checked_memory = false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Frame& f = frames[i];
    const World input = pattern(f.width, f.height, f.depth);
    World output(f.width, f.height, f.depth);
    ASSERT_EQ(render(input, output, f.depth), PF_Err_NONE);
    EXPECT_TRUE(output.same_pixels(expected[i])) << "frame " << i;
  }
  expect_balanced();
}

TEST_F(RenderTest, EveryFailingHostCallOfALayerNoiseRenderIsReportedAndCleanedUp) {
  set_every_stage(host);
  host.set(DB_NOISE_TYPE, NOISE_TYPE_LAYER);
  for (int depth : {8, 32}) {
    const World input = square_image(6, depth);
    const World noise = pattern(6, 6, depth);
    sweep(host, depth, input, &noise);
  }
}

TEST_F(RenderTest, EveryFailingHostCallOfAGeneratedNoiseRenderIsReportedAndCleanedUp) {
  set_every_stage(host);
  host.set(DB_NOISE_TYPE, NOISE_TYPE_SMOOTH);
  host.set(DB_THICKNESS, 2.0);
  const World input = square_image(6, 16);
  sweep(host, 16, input, nullptr);
}

}  // namespace
