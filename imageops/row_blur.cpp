#include "imageops/row_blur.h"

#include <math.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imageops/float_math.h"
#include "imageops/smear_walk.h"

namespace {

constexpr A_long kMaxChunks = 64;

// The neighbours of one walk: j = 1 .. count - 1, neighbour j taking the table
// entry (int)(j * step). A table of length L stretched by factor f gives
// count = (int)(L * f), cut to the part of the row in the walk's direction.
struct Walk {
  A_long count = 0;
  float step = 0.0f;
};

// `room` is the number of pixels from the walking pixel (included) to the
// row's end in the walk's direction. A product that is not a number or does
// not fit in 32 bits gives no neighbours.
Walk plan_walk(A_long length, float factor, A_long room) {
  Walk walk;
  const float reach = static_cast<float>(length) * factor;
  if (!(reach >= 2.0f && reach < 2147483648.0f)) return walk;  // fewer than two: no neighbour
  walk.count = std::min(static_cast<A_long>(reach), room);
  walk.step = 1.0f / factor;
  return walk;
}

inline A_long table_index(A_long j, float step) { return static_cast<A_long>(static_cast<float>(j) * step); }

inline bool transparent(float alpha) { return alpha == 0.0f || isnan(alpha); }

// A neighbour's alpha as the fade sums it: a pixel whose alpha is not a number
// is transparent and counts as 0, so that it cannot spoil its neighbours.
inline float fade_alpha_of(float alpha) { return isnan(alpha) ? 0.0f : alpha; }

// 1 - (|row - centre| * tail) / half_height; negative or not a number gives 0.
inline float taper(float row, const ShapeInfo& info, float tail) {
  const float g = 1.0f - (fabsf(row - info.center_row) * tail) / info.half_height;
  return g >= 0.0f ? g : 0.0f;
}

// The size factor of consecutive pixels of one shape is the same; the power is
// taken again only when the bits of the area ratio change.
class SizeFactor {
 public:
  explicit SizeFactor(const RenderState& state) : max_area_(state.max_shape_area), exponent_(state.size_variation) {}

  float operator()(const ShapeInfo& info) {
    const float ratio = info.area / max_area_;
    std::uint32_t bits;
    std::memcpy(&bits, &ratio, sizeof bits);
    if (!have_ || bits != bits_) {
      bits_ = bits;
      value_ = float_math::pow(ratio, exponent_);
      have_ = true;
    }
    return value_;
  }

 private:
  float max_area_;
  float exponent_;
  bool have_ = false;
  std::uint32_t bits_ = 0;
  float value_ = 1.0f;
};

// The first pass's writes for a transparent pixel p: nothing of it is smeared.
inline void write_transparent(std::ptrdiff_t p, float* result_buf, float* faded_alpha, float* weight_sum) {
  float* result = result_buf + p * 4;
  weight_sum[p] = 0.0f;
  faded_alpha[p] = 0.0f;
  result[0] = result[1] = result[2] = result[3] = 0.0f;
}

// The first pass's writes for a visible pixel p whose faded alpha is `faded`.
inline void write_faded(std::ptrdiff_t p, const float* color_buf, float* result_buf, float* faded_alpha,
                        float* weight_sum, float faded) {
  const float* color = color_buf + p * 4;
  float* result = result_buf + p * 4;
  weight_sum[p] = faded;
  result[0] = faded * color[0];
  result[1] = faded * color[1];
  result[2] = faded * color[2];
  result[3] = faded;
  faded_alpha[p] = faded;
}

}  // namespace

void fade_alpha_pixel(A_long x, std::ptrdiff_t row_start, const float* color_buf, float* result_buf, float* faded_alpha,
                      float* weight_sum, const float* front_fade_weights, A_long front_fade_length,
                      const float* back_fade_weights, A_long back_fade_length, A_long width, float size_factor) {
  const std::ptrdiff_t p = row_start + x;
  const float* color = color_buf + p * 4;
  const float alpha = color[3];
  if (transparent(alpha)) {
    write_transparent(p, result_buf, faded_alpha, weight_sum);
    return;
  }

  float alpha_sum = alpha;
  float weights = 1.0f;
  const Walk end_walk = plan_walk(front_fade_length, size_factor, width - x);
  for (A_long j = 1; j < end_walk.count; ++j) {
    const float w = front_fade_weights[table_index(j, end_walk.step)];
    weights += w;
    alpha_sum += w * fade_alpha_of(color[j * 4 + 3]);
  }
  const Walk start_walk = plan_walk(back_fade_length, size_factor, x + 1);
  for (A_long j = 1; j < start_walk.count; ++j) {
    const float w = back_fade_weights[table_index(j, start_walk.step)];
    weights += w;
    alpha_sum += w * fade_alpha_of(color[-j * 4 + 3]);
  }

  write_faded(p, color_buf, result_buf, faded_alpha, weight_sum, alpha_sum / weights);
}

namespace {

void smear(A_long x, std::ptrdiff_t row_start, SmearDirection direction, const float* color_buf, float* result_buf,
           float* weight_sum, const float* faded_alpha, const float* table, A_long length, A_long width, float factor,
           SmearWalk walk) {
  const std::ptrdiff_t p = row_start + x;
  const bool toward_end = direction == SmearDirection::toward_end;
  const Walk plan = plan_walk(length, factor, toward_end ? width - x : x + 1);
  if (plan.count < 2) return;
  walk(result_buf + p * 4, weight_sum + p, table, plan.count, plan.step, toward_end ? 1 : -1, faded_alpha[p],
       color_buf[p * 4], color_buf[p * 4 + 1], color_buf[p * 4 + 2]);
}

}  // namespace

void smear_pixel(A_long x, std::ptrdiff_t row_start, SmearDirection direction, const float* color_buf, float* result_buf,
                 float* weight_sum, const float* faded_alpha, const float* table, A_long length, A_long width,
                 float factor) {
  smear(x, row_start, direction, color_buf, result_buf, weight_sum, faded_alpha, table, length, width, factor,
        smear_walk());
}

namespace {

struct Kernels {
  SmearWalk walk;
  FadeKernel fade;
};

Kernels chosen_kernels() { return Kernels{smear_walk(), fade_kernel()}; }

// A row of plain alphas (not a number read as 0) for the fade groups, one per
// thread, kept between rows and renders. Empty when it cannot grow.
float* plain_alpha_row(A_long width) {
  static thread_local std::vector<float> row;
  try {
    if (row.size() < static_cast<std::size_t>(width)) row.resize(static_cast<std::size_t>(width));
  } catch (...) {
    return nullptr;
  }
  return row.data();
}

// The first pass over the span. With a fade group, runs of adjacent pixels
// whose fades have the same plan (the same size factor, both walks uncut by
// the row's ends) go through it together; every other pixel, and every pixel
// without a group, goes through fade_alpha_pixel.
template <class SizeOf>
void fade_span(A_long r, RowSpan span, const float* color_buf, float* result_buf, A_long width,
               const RenderState& state, const FadeKernel& fade, SizeOf size_of) {
  const std::ptrdiff_t row_start = static_cast<std::ptrdiff_t>(r) * width;
  const A_long lanes = fade.lanes;
  const bool fades = state.front_fade_length >= 2 || state.back_fade_length >= 2;
  float* plain = fade.group != nullptr && fades && span.end - span.first >= lanes ? plain_alpha_row(width) : nullptr;
  // What the fades of the span can read.
  const A_long near = std::max<A_long>(0, span.first - kMaxFadeLength);
  const A_long far = std::min(width, span.end + kMaxFadeLength);
  if (plain != nullptr) {
    for (A_long i = near; i < far; ++i) plain[i] = fade_alpha_of(color_buf[(row_start + i) * 4 + 3]);
  }
  float sums[64];
  A_long x = span.first;
  while (x < span.end) {
    const float s = size_of(x);
    if (plain != nullptr && x + lanes <= span.end) {
      const A_long last = x + lanes - 1;
      bool same = true;
      for (A_long i = x + 1; i <= last && same; ++i) {
        const float si = size_of(i);
        same = std::memcmp(&si, &s, sizeof s) == 0;
      }
      const Walk end_walk = plan_walk(state.front_fade_length, s, width - x);
      const Walk start_walk = plan_walk(state.back_fade_length, s, x + 1);
      if (same && end_walk.count == plan_walk(state.front_fade_length, s, width - last).count &&
          start_walk.count == plan_walk(state.back_fade_length, s, last + 1).count && x - start_walk.count >= near &&
          last + end_walk.count <= far) {
        const float weights = fade.group(plain + x, state.front_fade_weights, end_walk.count, end_walk.step,
                                         state.back_fade_weights, start_walk.count, start_walk.step, sums);
        for (A_long i = 0; i < lanes; ++i) {
          const std::ptrdiff_t p = row_start + x + i;
          if (transparent(color_buf[p * 4 + 3])) {
            write_transparent(p, result_buf, state.faded_alpha, state.weight_sum);
          } else {
            write_faded(p, color_buf, result_buf, state.faded_alpha, state.weight_sum, sums[i] / weights);
          }
        }
        x += lanes;
        continue;
      }
    }
    fade_alpha_pixel(x, row_start, color_buf, result_buf, state.faded_alpha, state.weight_sum,
                     state.front_fade_weights, state.front_fade_length, state.back_fade_weights,
                     state.back_fade_length, width, s);
    ++x;
  }
}

// Blurs row r over the columns of `span`. The fade of a pixel looks at the
// whole row; the smear writes only inside the span, which is where the
// caller reads the result.
void blur_row(A_long r, RowSpan span, const float* color_buf, float* result_buf, A_long width,
              const RenderState& state, bool shapes_analysed, SizeFactor& size_factor, const Kernels& kernels) {
  const A_long mode = state.noise_mode;
  const bool layer_noise = mode == NOISE_MODE_LAYER && state.layer_luma != nullptr;
  const bool generated_noise = mode == NOISE_MODE_GENERATED;
  const float variation = state.noise_variation;
  const float steady = 1.0f - variation;
  const std::ptrdiff_t row_start = static_cast<std::ptrdiff_t>(r) * width;
  static constexpr ShapeInfo kUniform{1.0f, 1.0f, 1.0f, 1.0f};
  const ShapeInfo* row_info = state.shape_info + row_start;
  auto info = [&](A_long x) -> const ShapeInfo& { return shapes_analysed ? row_info[x] : kUniform; };

  fade_span(r, span, color_buf, result_buf, width, state, kernels.fade,
            [&](A_long x) { return size_factor(info(x)); });

  // The smear sees the span as its row: its walks are cut at the span's ends.
  const std::ptrdiff_t span_start = row_start + span.first;
  const A_long span_width = span.end - span.first;
  const float row = static_cast<float>(r);
  for (A_long x = span.first; x < span.end; ++x) {
    const std::ptrdiff_t p = row_start + x;
    if (transparent(color_buf[p * 4 + 3])) continue;
    const float s = size_factor(info(x));
    float m = 1.0f;
    if (layer_noise) {
      m = variation * state.layer_luma[p] + steady;
    } else if (generated_noise) {
      m = state.noise_field.sample(x, r, state.smooth_noise) * variation + steady;
    }
    const float k = s * m;
    if (k == 0.0f || isnan(k)) continue;

    const float front = k * taper(row, info(x), state.front_sharp_tail);
    smear(x - span.first, span_start, SmearDirection::toward_start, color_buf, result_buf, state.weight_sum,
          state.faded_alpha, state.front_weights, state.front_length, span_width, front, kernels.walk);
    const float back = k * taper(row, info(x), state.back_sharp_tail);
    smear(x - span.first, span_start, SmearDirection::toward_end, color_buf, result_buf, state.weight_sum,
          state.faded_alpha, state.back_weights, state.back_length, span_width, back, kernels.walk);
  }
}

}  // namespace

void blur_row_range(A_long first, A_long end, const float* color_buf, float* result_buf, A_long width,
                    const RenderState& state) {
  SizeFactor size_factor(state);
  const Kernels kernels = chosen_kernels();
  for (A_long r = first; r < end; ++r) {
    blur_row(r, RowSpan{0, width}, color_buf, result_buf, width, state, true, size_factor, kernels);
  }
}

void blur_rows(const float* color_buf, float* result_buf, A_long width, A_long height, const RenderState& state) {
  if (width < 1 || height < 1) return;
  blur_rows(color_buf, result_buf, width, RowSpans::of_box(PixelBox{0, 0, width, height}, width), state, true);
}

void blur_rows(const float* color_buf, float* result_buf, A_long width, const RowSpans& spans,
               const RenderState& state, bool shapes_analysed) {
  const A_long top = spans.top();
  const A_long rows = spans.bottom() - top;
  if (width < 1 || rows < 1) return;
  // Rows differ in cost by the visible pixels they hold: many small chunks,
  // handed out as threads come free, keep the threads evenly busy.
  const A_long chunks = std::min(rows, kMaxChunks);
  const A_long rows_per_chunk = rows / chunks + (rows % chunks != 0 ? 1 : 0);
  const Kernels kernels = chosen_kernels();
  omp_set_num_threads(omp_get_max_threads());
#pragma omp parallel for schedule(dynamic, 1)
  for (A_long i = 0; i < chunks; ++i) {
    SizeFactor size_factor(state);
    const A_long first = top + i * rows_per_chunk;
    const A_long end = std::min(top + rows, first + rows_per_chunk);
    for (A_long r = first; r < end; ++r) {
      blur_row(r, spans.row(r), color_buf, result_buf, width, state, shapes_analysed, size_factor, kernels);
    }
  }
}
