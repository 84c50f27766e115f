// A part of a frame against the whole frame, through the standalone host and
// the built module as dirblur drives them: an opaque photo-like 3840 x 2160
// frame at an Angle of -60 and 200 + 200, the 512 x 512 part at (1664, 824)
// against the whole frame. Argument `whole` 1 renders the whole frame, 0 the
// part; `tail` 1 adds a sharp tail, which makes every pixel depend on the
// whole layer (the part then costs what the whole frame does). Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=N so
// that part and whole take turns.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "effect/controls.h"
#include "standalone/host.h"

namespace {

using standalone::World;

constexpr A_long kWidth = 3840;
constexpr A_long kHeight = 2160;
constexpr PF_LRect kPart{1664, 824, 1664 + 512, 824 + 512};

// Opaque, with colour that changes at several scales.
const World& photo() {
  static const World image = [] {
    World w(kWidth, kHeight, 8);
    for (A_long y = 0; y < kHeight; ++y) {
      for (A_long x = 0; x < kWidth; ++x) {
        const double fx = x, fy = y;
        auto level = [](double v) { return static_cast<A_u_char>(127.5 + 127.0 * std::sin(v)); };
        w.p8(x, y) = PF_Pixel{255, level(fx * 0.013 + std::sin(fy * 0.007) * 3.0), level(fy * 0.021 + fx * 0.002),
                              level((fx + fy) * 0.05)};
      }
    }
    return w;
  }();
  return image;
}

void BM_part_or_whole(benchmark::State& bench) {
  const bool whole = bench.range(0) != 0;
  const bool tail = bench.range(1) != 0;
  standalone::Host host(standalone::load_module(standalone::default_module_path()));
  host.options.checked_memory = false;
  if (host.setup() != PF_Err_NONE) throw std::runtime_error("setup failed");
  host.set(DB_ANGLE, -60);
  host.set(DB_FRONT_BLUR_STRENGTH, 200);
  host.set(DB_BACK_BLUR_STRENGTH, 200);
  if (tail) host.set(DB_FRONT_SHARP_TAIL, 50);
  standalone::RenderRequest request;
  request.input = &photo();
  request.depth = 8;
  if (!whole) request.rect = kPart;
  World output = whole ? World(kWidth, kHeight, 8) : World(512, 512, 8);
  for (auto _ : bench) {
    if (host.render(request, output) != PF_Err_NONE) throw std::runtime_error("render failed");
  }
}

BENCHMARK(BM_part_or_whole)
    ->ArgNames({"whole", "tail"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
