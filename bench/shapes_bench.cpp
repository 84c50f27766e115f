// Shape analysis on the working image of a 1920 x 1080 frame (2206 x 2206
// pixels): the frame's opaque rectangle turned by 30 degrees, one large shape;
// and a field of small squares, many shapes of few runs each.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/frame_scene.h"
#include "effect/render_state.h"
#include "imageops/shapes.h"

namespace {

using namespace bench_scene;

// Handle memory from the C heap, as a host without bookkeeping would give it.
HandleMemory heap_memory() {
  HandleMemory m;
  m.new_handle = [](void*, A_u_longlong bytes) -> PF_Handle {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    return block == nullptr ? nullptr : new void*(block);
  };
  m.lock = [](void*, PF_Handle h) { return *h; };
  m.unlock = [](void*, PF_Handle) {};
  m.dispose = [](void*, PF_Handle h) {
    std::free(*h);
    delete h;
  };
  return m;
}

// Squares of 4 x 4 opaque pixels every 8 pixels in both directions.
std::vector<float> square_field() {
  std::vector<float> image(pixels() * 4, 0.0f);
  for (A_long y = 0; y < kWork; ++y) {
    for (A_long x = 0; x < kWork; ++x) {
      if (x % 8 < 4 && y % 8 < 4) image[(static_cast<std::size_t>(y) * kWork + static_cast<std::size_t>(x)) * 4 + 3] = 1.0f;
    }
  }
  return image;
}

void run(benchmark::State& bench, const std::vector<float>& image) {
  std::vector<ShapeInfo> info(pixels(), ShapeInfo{0.0f, 0.0f, 0.0f, 0.0f});
  auto state = std::make_unique<RenderState>();
  state->size_variation = 0.5f;
  state->shape_info = info.data();
  const HandleMemory memory = heap_memory();
  for (auto _ : bench) {
    if (analyze_shapes(memory, image.data(), kWork, kWork, *state) != PF_Err_NONE) {
      bench.SkipWithError("out of memory");
      break;
    }
    benchmark::DoNotOptimize(info.data());
  }
  bench.counters["max_area"] = state->max_shape_area;
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * static_cast<std::int64_t>(pixels()));
}

void BM_analyze_shapes_turned_frame(benchmark::State& bench) { run(bench, turned_frame()); }

void BM_analyze_shapes_square_field(benchmark::State& bench) {
  static const std::vector<float> image = square_field();
  run(bench, image);
}

}  // namespace

BENCHMARK(BM_analyze_shapes_turned_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_analyze_shapes_square_field)->Unit(benchmark::kMillisecond);
