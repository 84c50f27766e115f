// The row blur and the rotation on the working image of a 1920 x 1080 frame:
// 2206 x 2206 pixels with the frame's opaque rectangle at its place in the
// middle, turned so that the blur runs 30 degrees off the frame's rows.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/frame_scene.h"
#include "effect/render_state.h"
#include "imageops/falloff.h"
#include "imageops/rotate.h"
#include "imageops/row_blur.h"
#include "imageops/smear_walk.h"

namespace {

using namespace bench_scene;

// The smear's contributions in one blur of the turned frame: each visible
// pixel adds to its neighbours up to the length on either side, within the row
// (every pixel is a shape of area 1: no factor stretches the walks).
double contributions(A_long length) {
  const std::vector<float>& color = turned_frame();
  double sum = 0.0;
  for (A_long r = 0; r < kWork; ++r) {
    for (A_long x = 0; x < kWork; ++x) {
      const float alpha = color[(static_cast<std::size_t>(r) * kWork + static_cast<std::size_t>(x)) * 4 + 3];
      if (alpha == 0.0f || alpha != alpha) continue;
      sum += static_cast<double>(std::min(length, x + 1) - 1) + static_cast<double>(std::min(length, kWork - x) - 1);
    }
  }
  return sum;
}

// The whole row blur (first pass, smear, write-back) on one thread, with the
// kernels of argument 2: 0 for the widest vector loops this processor runs,
// 1 for the plain loops. "contributions" is the smear's rate per second, on
// one core.
void BM_blur_rows(benchmark::State& bench) {
  const A_long length = static_cast<A_long>(bench.range(0));
  const A_long fade = static_cast<A_long>(bench.range(1));
  std::size_t count = 0;
  const SmearKernels* kernels = runnable_smear_kernels(&count);
  const SmearKernels& chosen = bench.range(2) == 0 ? kernels[0] : kernels[count - 1];
  bench.SetLabel(chosen.name);
  const std::vector<float>& color = turned_frame();
  std::vector<float> result(pixels() * 4);
  std::vector<ShapeInfo> info(pixels(), ShapeInfo{1.0f, 1.0f, 1.0f, 1.0f});  // shapes not analysed

  auto state = std::make_unique<RenderState>();
  RenderState& st = *state;
  st.work_width = kWork;
  st.work_height = kWork;
  st.color_buf = const_cast<float*>(color.data());
  st.result_buf = result.data();
  st.shape_info = info.data();
  st.front_length = length;
  st.back_length = length;
  st.front_fade_length = fade;
  st.back_fade_length = fade;
  build_falloff_table(st.front_weights, length);
  build_falloff_table(st.back_weights, length);
  build_falloff_table(st.front_fade_weights, fade);
  build_falloff_table(st.back_fade_weights, fade);

  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  force_smear_kernels(&chosen);
  for (auto _ : bench) {
    blur_rows(color.data(), result.data(), kWork, kWork, st);
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  force_smear_kernels(nullptr);
  omp_set_num_threads(threads);
  bench.counters["contributions"] =
      benchmark::Counter(contributions(length) * static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_blur_rows)
    ->ArgNames({"length", "fade", "plain"})
    ->ArgsProduct({{200}, {0, 100}, {0, 1}})
    ->Args({1000, 0, 0})
    ->Args({1000, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One pixel's two walks over a table of 4000 stretched by factor/100 (count
// 4000 x factor neighbours each way), with the kernels of argument 2 as
// above: the unit walk at factor 100, the permuted or gathered entries below
// it, for noise, size and taper. "neighbours" is the rate per second.
void BM_smear_walk(benchmark::State& bench) {
  const float factor = static_cast<float>(bench.range(0)) / 100.0f;
  std::size_t count = 0;
  const SmearKernels* kernels = runnable_smear_kernels(&count);
  const SmearKernels& chosen = bench.range(1) == 0 ? kernels[0] : kernels[count - 1];
  bench.SetLabel(chosen.name);
  constexpr A_long kLength = 4000;
  constexpr A_long kWidth = 2 * kLength * 2 + 1;
  std::vector<float> table(kLength), reversed(kLength);
  build_falloff_table(table.data(), kLength);
  for (A_long i = 0; i < kLength; ++i) reversed[static_cast<std::size_t>(i)] = table[static_cast<std::size_t>(kLength - 1 - i)];
  std::vector<float> planes(static_cast<std::size_t>(kWidth) * 5, 0.0f);
  const SmearRow row{planes.data(), planes.data() + kWidth, planes.data() + 2 * kWidth, planes.data() + 3 * kWidth,
                     planes.data() + 4 * kWidth};
  const SmearTable smear{table.data(), reversed.data(), kLength};
  const A_long walk = std::min(static_cast<A_long>(static_cast<float>(kLength) * factor), kWidth / 2);
  const float step = 1.0f / factor;
  for (auto _ : bench) {
    chosen.walk(row, kWidth / 2, smear, walk, step, -1, 0.5f, 0.25f, 0.5f, 0.75f);
    chosen.walk(row, kWidth / 2, smear, walk, step, 1, 0.5f, 0.25f, 0.5f, 0.75f);
    benchmark::DoNotOptimize(planes.data());
    benchmark::ClobberMemory();
  }
  bench.counters["neighbours"] =
      benchmark::Counter(2.0 * (walk - 1) * static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_smear_walk)
    ->ArgNames({"factor", "plain"})
    ->ArgsProduct({{100, 150, 90, 60, 40, 20}, {0}})
    ->Args({60, 1});

void BM_rotate_rgba(benchmark::State& bench) {
  const std::vector<float>& src = frame();
  std::vector<float> dst(pixels() * 4, 0.0f);
  for (auto _ : bench) {
    rotate_rgba(src.data(), dst.data(), kWork, kWork, kAngle);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_rotate_rgba)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
