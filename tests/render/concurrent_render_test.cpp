// Several frames of one instance rendered at once, each on a thread of its
// own, as the compositing host does with an effect that declares threaded
// rendering: every frame is byte for byte the frame rendered alone, with the
// generated noise (whose fields are drawn while other frames draw theirs) and
// with a Noise Layer, and a host call failed in one render fails that render
// alone. The renders' threads share the cores (RenderThreads).
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/render_threads.h"
#include "shell/params.h"
#include "standalone/host.h"

namespace {

using standalone::World;

constexpr A_long kWidth = 72;
constexpr A_long kHeight = 40;
constexpr int kFrames = 8;
constexpr A_u_long kTimeScale = 24;

float full_scale(int depth) { return depth == 8 ? 255.0f : depth == 16 ? 32768.0f : 1.0f; }

// Frame f: opaque bands and blobs that move with f, on transparency.
World frame_image(int f, int depth) {
  World w(kWidth, kHeight, depth);
  const float full = full_scale(depth);
  for (A_long y = 0; y < kHeight; ++y) {
    for (A_long x = 0; x < kWidth; ++x) {
      const bool band = (x + 2 * y + 3 * f) % 17 < 5;
      const bool blob = (x - 30 - f) * (x - 30 - f) + (y - 20) * (y - 20) < 60;
      if (!band && !blob) continue;
      const float v[4] = {1.0f, static_cast<float>(x) / kWidth, static_cast<float>((y + f) % kHeight) / kHeight,
                          blob ? 0.9f : 0.3f};
      for (int c = 0; c < 4; ++c) w.set_channel(x, y, c, std::round(v[c] * full));
    }
  }
  return w;
}

// A Noise Layer of frame f: a ramp whose direction turns with f.
World noise_image(int f, int depth) {
  World w(kWidth, kHeight, depth);
  const float full = full_scale(depth);
  for (A_long y = 0; y < kHeight; ++y) {
    for (A_long x = 0; x < kWidth; ++x) {
      const float v = static_cast<float>((x * (f + 1) + y * (kFrames - f)) % 97) / 96.0f;
      w.set_channel(x, y, 0, full);
      for (int c = 1; c < 4; ++c) w.set_channel(x, y, c, std::round(v * full));
    }
  }
  return w;
}

class ConcurrentRenderTest : public ::testing::Test {
 protected:
  ConcurrentRenderTest() : host(standalone::load_module(standalone::default_module_path())) {}

  // Every stage on, and the angle and the noise's offset animated over the
  // frames, so that each frame's checkouts must be answered at its own time.
  void SetUp() override {
    ASSERT_EQ(host.setup(), PF_Err_NONE);
    host.set(DB_SIZE_VARIATION, 40);
    host.set(DB_FRONT_BLUR_STRENGTH, 14);
    host.set(DB_FRONT_ALPHA_FADE, 5);
    host.set(DB_FRONT_SHARP_TAIL, 30);
    host.set(DB_BACK_BLUR_STRENGTH, 6);
    host.set(DB_BACK_SHARP_TAIL, 20);
    host.set(DB_NOISE_VARIATION, 80);
    host.animate(DB_ANGLE, {{0, kTimeScale, 10.0 * 65536}, {kFrames - 1, kTimeScale, 170.0 * 65536}});
    host.animate(DB_OFFSET, {{0, kTimeScale, 0.0}, {kFrames - 1, kTimeScale, 300.0 * 65536}});
  }

  struct Frame {
    Frame(int f, int depth, bool layer)
        : number(f), with_layer(layer), input(frame_image(f, depth)), noise(noise_image(f, depth)),
          output(kWidth, kHeight, depth) {}
    standalone::RenderRequest request() const {
      standalone::RenderRequest r;
      r.input = &input;
      r.noise_layer = with_layer ? &noise : nullptr;
      r.depth = input.depth();
      r.current_time = number;
      r.time_scale = kTimeScale;
      return r;
    }
    int number;
    bool with_layer;
    World input, noise, output;
  };

  std::vector<Frame> frames(int depth, bool layer, int count = kFrames) {
    std::vector<Frame> all;
    for (int f = 0; f < count; ++f) all.emplace_back(f, depth, layer);
    return all;
  }

  PF_Err render(Frame& f) { return host.render(f.request(), f.output); }

  // Renders `all` on `threads` threads that take the frames in turn, all
  // starting together; the frames' errors.
  std::vector<PF_Err> render_at_once(std::vector<Frame>& all, int threads) {
    std::vector<PF_Err> errs(all.size(), -1);
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::condition_variable cv;
    int ready = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        {
          std::unique_lock<std::mutex> lock(mu);
          ++ready;
          cv.notify_all();
          cv.wait(lock, [&] { return ready == threads; });
        }
        for (std::size_t i; (i = next++) < all.size();) errs[i] = render(all[i]);
      });
    }
    for (std::thread& t : pool) t.join();
    return errs;
  }

  standalone::Host host;
};

TEST(RenderThreads, EachOfKRendersTakesAboutItsShareOfTheThreads) {
  struct Case {
    int available, renders, share;
  };
  for (const Case c : {Case{8, 1, 8}, Case{8, 2, 4}, Case{8, 3, 3}, Case{8, 5, 2}, Case{2, 2, 1}, Case{2, 3, 1},
                       Case{2, 8, 1}, Case{4, 3, 1}, Case{1, 1, 1}, Case{0, 1, 1}}) {
    EXPECT_EQ(RenderThreads::share(c.available, c.renders), c.share) << c.available << " / " << c.renders;
  }
  // While renders are in flight each new one takes its share of what the
  // calling thread may use, and the thread gets its count back at the end.
  const int before = omp_get_max_threads();
  omp_set_num_threads(6);
  {
    const RenderThreads first;
    EXPECT_EQ(first.threads(), 6);
    EXPECT_EQ(omp_get_max_threads(), 6);
    omp_set_num_threads(6);
    const RenderThreads second;
    EXPECT_EQ(second.threads(), 3);
    EXPECT_EQ(omp_get_max_threads(), 3);
  }
  EXPECT_EQ(omp_get_max_threads(), 6);
  omp_set_num_threads(before);
}

TEST_F(ConcurrentRenderTest, FramesRenderedAtOnceAreTheFramesRenderedOneAtATime) {
  struct Case {
    const char* name;
    A_long noise_type;
    double thickness;
    int depth;
  };
  // Smooth noise with cells of one pixel: each field takes many draws, so
  // the fields of frames rendered at once are drawn at the same time (a
  // generator shared between them would give other bytes, and a report under
  // ThreadSanitizer).
  for (const Case c : {Case{"smooth", NOISE_TYPE_SMOOTH, 1.0, 8}, Case{"block", NOISE_TYPE_BLOCK, 5.0, 16},
                       Case{"layer", NOISE_TYPE_LAYER, 3.0, 32}}) {
    SCOPED_TRACE(c.name);
    host.set(DB_NOISE_TYPE, c.noise_type);
    host.set(DB_THICKNESS, c.thickness);
    const bool layer = c.noise_type == NOISE_TYPE_LAYER;
    std::vector<Frame> alone = frames(c.depth, layer);
    for (Frame& f : alone) ASSERT_EQ(render(f), PF_Err_NONE);
    ASSERT_FALSE(alone[0].output.same_pixels(alone[0].input)) << "the frames are smeared";
    ASSERT_FALSE(alone[0].output.same_pixels(alone[1].output)) << "and differ";
    for (int at_once : {2, 4, 8}) {
      std::vector<Frame> together = frames(c.depth, layer);
      const std::vector<PF_Err> errs = render_at_once(together, at_once);
      for (std::size_t i = 0; i < together.size(); ++i) {
        EXPECT_EQ(errs[i], PF_Err_NONE) << at_once << " at once, frame " << i;
        EXPECT_TRUE(together[i].output.same_pixels(alone[i].output)) << at_once << " at once, frame " << i;
      }
    }
  }
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;
}

// A host call failed on purpose while four frames render at once: only the
// render that made it fails, with the error it gives for that call, and
// every render gives everything back.
TEST_F(ConcurrentRenderTest, AHostCallFailedInOneRenderFailsThatRenderAlone) {
  host.set(DB_NOISE_TYPE, NOISE_TYPE_SMOOTH);
  std::vector<Frame> alone = frames(8, false);
  for (Frame& f : alone) ASSERT_EQ(render(f), PF_Err_NONE);
  struct Case {
    const char* op;
    long nth;
    PF_Err err;
  };
  for (const Case c : {Case{"host_new_handle", 9, PF_Err_OUT_OF_MEMORY},
                       Case{"host_lock_handle", 3, PF_Err_OUT_OF_MEMORY},
                       Case{"checkout_param", 30, standalone::kInjectedError},
                       Case{"iterate", 5, standalone::kInjectedError},
                       Case{"checkout_layer_pixels", 2, standalone::kInjectedError}}) {
    SCOPED_TRACE(c.op);
    std::vector<Frame> together = frames(8, false, 4);
    host.fail_call(c.op, c.nth);
    const std::vector<PF_Err> errs = render_at_once(together, 4);
    EXPECT_EQ(host.injected_failures(), 1);
    host.disarm();
    int failed = 0;
    for (std::size_t i = 0; i < together.size(); ++i) {
      if (errs[i] != PF_Err_NONE) {
        ++failed;
        EXPECT_EQ(errs[i], c.err) << "frame " << i;
      } else {
        EXPECT_TRUE(together[i].output.same_pixels(alone[i].output)) << "frame " << i;
      }
    }
    EXPECT_EQ(failed, 1);
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }
}

}  // namespace
