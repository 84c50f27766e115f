// The row blur and the rotation on the working image of a 1920 x 1080 frame:
// 2206 x 2206 pixels with the frame's opaque rectangle at its place in the
// middle, turned so that the blur runs 30 degrees off the frame's rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/frame_scene.h"
#include "imageops/falloff.h"
#include "imageops/rotate.h"
#include "imageops/row_blur.h"
#include "render/render_state.h"

namespace {

using namespace bench_scene;

void BM_blur_rows(benchmark::State& bench) {
  const A_long length = static_cast<A_long>(bench.range(0));
  const A_long fade = static_cast<A_long>(bench.range(1));
  const std::vector<float>& color = turned_frame();
  std::vector<float> result(pixels() * 4), weight(pixels()), faded(pixels());
  std::vector<ShapeInfo> info(pixels(), ShapeInfo{1.0f, 1.0f, 1.0f, 1.0f});  // shapes not analysed

  auto state = std::make_unique<RenderState>();
  RenderState& st = *state;
  st.work_width = kWork;
  st.work_height = kWork;
  st.color_buf = const_cast<float*>(color.data());
  st.result_buf = result.data();
  st.weight_sum = weight.data();
  st.faded_alpha = faded.data();
  st.shape_info = info.data();
  st.front_length = length;
  st.back_length = length;
  st.front_fade_length = fade;
  st.back_fade_length = fade;
  build_falloff_table(st.front_weights, length);
  build_falloff_table(st.back_weights, length);
  build_falloff_table(st.front_fade_weights, fade);
  build_falloff_table(st.back_fade_weights, fade);

  for (auto _ : bench) {
    blur_rows(color.data(), result.data(), kWork, kWork, st);
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_blur_rows)
    ->ArgNames({"length", "fade"})
    ->Args({100, 0})
    ->Args({100, 100})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
