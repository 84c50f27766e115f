#include "imageops/row_blur.h"

#include <math.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imageops/float_math.h"
#include "imageops/shapes.h"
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

// The first pass over one pixel: it seeds the row's sums at `i` with
// (F x colour, F) for a visible pixel whose faded alpha is F, and with zeros
// for a transparent one, which is not smeared.
inline void seed_visible(const SmearRow& row, std::ptrdiff_t i, const float* color, float* faded_alpha,
                         float faded) {
  faded_alpha[i] = faded;
  row.weight[i] = faded;
  row.alpha[i] = faded;
  row.red[i] = faded * color[0];
  row.green[i] = faded * color[1];
  row.blue[i] = faded * color[2];
}

inline void seed_transparent(const SmearRow& row, std::ptrdiff_t i, float* faded_alpha) {
  faded_alpha[i] = row.weight[i] = row.alpha[i] = 0.0f;
  row.red[i] = row.green[i] = row.blue[i] = 0.0f;
}

// The faded alpha of the visible pixel x of a row (its colour at `color`):
// its own alpha and its neighbours' weighted by the fade tables, divided by
// the sum of the weights. The fade walks toward the row's end with the front
// fade table and toward its start with the back one.
float fade_alpha(A_long x, const float* color, const RenderState& state, A_long width, float size_factor) {
  float alpha_sum = color[3];
  float weights = 1.0f;
  const Walk end_walk = plan_walk(state.front_fade_length, size_factor, width - x);
  for (A_long j = 1; j < end_walk.count; ++j) {
    const float w = state.front_fade_weights[table_index(j, end_walk.step)];
    weights += w;
    alpha_sum += w * fade_alpha_of(color[j * 4 + 3]);
  }
  const Walk start_walk = plan_walk(state.back_fade_length, size_factor, x + 1);
  for (A_long j = 1; j < start_walk.count; ++j) {
    const float w = state.back_fade_weights[table_index(j, start_walk.step)];
    weights += w;
    alpha_sum += w * fade_alpha_of(color[-j * 4 + 3]);
  }
  return alpha_sum / weights;
}

void smear(A_long x, SmearDirection direction, const SmearRow& row, const SmearTable& table, A_long width,
           float factor, float strength, const float* colour, SmearWalk walk) {
  const bool toward_end = direction == SmearDirection::toward_end;
  const Walk plan = plan_walk(table.size, factor, toward_end ? width - x : x + 1);
  if (plan.count < 2) return;
  walk(row, x, table, plan.count, plan.step, toward_end ? 1 : -1, strength, colour[0], colour[1], colour[2]);
}

// The two smear tables of a render, with the front one (walked toward the
// row's start) also backwards.
struct Tables {
  SmearTable front;
  SmearTable back;
};

// A thread's memory for the rows it blurs: the four colour planes of a
// row's sums, the row's faded alphas and a row of plain alphas for the fade
// groups. Null when the memory cannot be had. It lives for the thread's part
// of one render, never in thread_local storage: with MinGW's runtime an
// OpenMP pool thread that ends (as it does when the host's thread that
// started the pool ends) destroys such an object after its storage was
// freed, and from inside the threads library's key lock, which the module's
// unloading at the process's end takes too.
class RowScratch {
 public:
  // With `shape_rows`, also a row of shape records.
  RowScratch(A_long width, bool shape_rows) {
    try {
      floats_.resize(static_cast<std::size_t>(width) * 7);
      if (shape_rows) shapes_.resize(static_cast<std::size_t>(width));
    } catch (...) {
      floats_.clear();
    }
  }
  float* data() { return floats_.empty() ? nullptr : floats_.data(); }
  ShapeInfo* shapes() { return shapes_.empty() ? nullptr : shapes_.data(); }

 private:
  std::vector<float> floats_;
  std::vector<ShapeInfo> shapes_;
};

// The first pass over the span, seeding `row` (whose index 0 is the span's
// first column). Without fades the faded alpha is the pixel's own. With a
// fade group, runs of adjacent pixels whose fades have the same plan (the
// same size factor, both walks uncut by the row's ends) go through it
// together; every other pixel, and every pixel without a group, is faded
// alone.
template <class SizeOf>
void fade_span(A_long r, RowSpan span, const SmearRow& row, float* faded_alpha, float* plain, const float* color_buf,
               A_long width, const RenderState& state, const SmearKernels& fade, SizeOf size_of) {
  const std::ptrdiff_t row_start = static_cast<std::ptrdiff_t>(r) * width;
  const std::ptrdiff_t span_start = row_start + span.first;
  const float* span_color = color_buf + span_start * 4;
  const A_long n = span.end - span.first;
  const A_long reach = fade_reach(state);
  if (reach == 0) {
    for (A_long i = 0; i < n; ++i) {
      const float* color = span_color + static_cast<std::ptrdiff_t>(i) * 4;
      if (transparent(color[3])) {
        seed_transparent(row, i, faded_alpha);
      } else {
        seed_visible(row, i, color, faded_alpha, color[3]);
      }
    }
    return;
  }
  const A_long lanes = fade.fade_lanes;
  if (fade.fade == nullptr || n < lanes) plain = nullptr;
  // What the fades of the span can read.
  const A_long near = std::max<A_long>(0, span.first - reach);
  const A_long far = std::min(width, span.end + reach);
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
        const float weights = fade.fade(plain + x, state.front_fade_weights, end_walk.count, end_walk.step,
                                         state.back_fade_weights, start_walk.count, start_walk.step, sums);
        for (A_long k = 0; k < lanes; ++k) {
          const A_long i = x + k - span.first;
          const float* color = span_color + static_cast<std::ptrdiff_t>(i) * 4;
          if (transparent(color[3])) {
            seed_transparent(row, i, faded_alpha);
          } else {
            seed_visible(row, i, color, faded_alpha, sums[k] / weights);
          }
        }
        x += lanes;
        continue;
      }
    }
    const A_long i = x - span.first;
    const float* color = span_color + static_cast<std::ptrdiff_t>(i) * 4;
    if (transparent(color[3])) {
      seed_transparent(row, i, faded_alpha);
    } else {
      seed_visible(row, i, color, faded_alpha, fade_alpha(x, color, state, width, s));
    }
    ++x;
  }
}

// Blurs row r over the columns of `span`. The fade of a pixel looks at the
// whole row; the smear writes only inside the span, which is where the
// caller reads the result. `scratch` holds 7 x width floats, `shape_scratch`
// width records when the shapes are runs.
void blur_row(A_long r, RowSpan span, const float* color_buf, float* result_buf, A_long width,
              const RenderState& state, bool shapes_analysed, SizeFactor& size_factor, const SmearKernels& kernels,
              const Tables& tables, float* scratch, ShapeInfo* shape_scratch) {
  const A_long mode = state.noise_mode;
  const bool layer_noise = mode == NOISE_MODE_LAYER && state.layer_luma != nullptr;
  const bool generated_noise = mode == NOISE_MODE_GENERATED;
  const float variation = state.noise_variation;
  const float steady = 1.0f - variation;
  const std::ptrdiff_t row_start = static_cast<std::ptrdiff_t>(r) * width;
  static constexpr ShapeInfo kUniform{1.0f, 1.0f, 1.0f, 1.0f};
  // The span's records, from the record of each pixel or from the runs.
  const std::ptrdiff_t span_start = row_start + span.first;
  const ShapeInfo* span_info = nullptr;
  if (shapes_analysed && state.shape_runs.row_start != nullptr) {
    shape_row(state.shape_runs, r, span.first, span.end, shape_scratch);
    span_info = shape_scratch;
  } else if (shapes_analysed) {
    span_info = state.shape_info + span_start;
  }
  auto info = [&](A_long x) -> const ShapeInfo& { return span_info != nullptr ? span_info[x - span.first] : kUniform; };

  // The smear sees the span as its row: its walks are cut at the span's ends.
  const A_long span_width = span.end - span.first;
  const bool normalise = state.weight_sum == nullptr;
  const SmearRow row{scratch, scratch + span_width, scratch + 2 * span_width, scratch + 3 * span_width,
                     normalise ? scratch + 5 * span_width : state.weight_sum + span_start};
  float* faded_alpha = scratch + 4 * span_width;
  // The fade's alphas of the whole row, by column, last: width floats.
  fade_span(r, span, row, faded_alpha, scratch + 6 * span_width, color_buf, width, state, kernels,
            [&](A_long x) { return size_factor(info(x)); });

  const float row_f = static_cast<float>(r);
  for (A_long x = span.first; x < span.end; ++x) {
    const std::ptrdiff_t p = row_start + x;
    const float* colour = color_buf + p * 4;
    if (transparent(colour[3])) continue;
    const float s = size_factor(info(x));
    float m = 1.0f;
    if (layer_noise) {
      m = variation * state.layer_luma[p] + steady;
    } else if (generated_noise) {
      m = state.noise_field.sample(x, r, state.smooth_noise) * variation + steady;
    }
    const float k = s * m;
    if (k == 0.0f || isnan(k)) continue;

    const A_long i = x - span.first;
    const float front = k * taper(row_f, info(x), state.front_sharp_tail);
    smear(i, SmearDirection::toward_start, row, tables.front, span_width, front, faded_alpha[i], colour,
          kernels.walk);
    const float back = k * taper(row_f, info(x), state.back_sharp_tail);
    smear(i, SmearDirection::toward_end, row, tables.back, span_width, back, faded_alpha[i], colour, kernels.walk);
  }

  // The sums back into the result, pixel by pixel: colour divided by a
  // positive weight (by its reciprocal), alpha as summed.
  float* result = result_buf + span_start * 4;
  for (A_long i = 0; i < span_width; ++i) {
    float* o = result + static_cast<std::ptrdiff_t>(i) * 4;
    float red = row.red[i], green = row.green[i], blue = row.blue[i];
    if (normalise && row.weight[i] > 0.0f) {
      const float inverse = 1.0f / row.weight[i];
      red *= inverse;
      green *= inverse;
      blue *= inverse;
    }
    o[0] = red;
    o[1] = green;
    o[2] = blue;
    o[3] = row.alpha[i];
  }
}

// The smear tables of `state`; `reversed` receives the front one backwards.
Tables smear_tables(const RenderState& state, float* reversed) {
  const A_long length = state.front_length;
  for (A_long i = 0; i < length; ++i) reversed[i] = state.front_weights[length - 1 - i];
  return Tables{SmearTable{state.front_weights, reversed, length}, SmearTable{state.back_weights, nullptr,
                                                                                state.back_length}};
}

}  // namespace

void smear_pixel(A_long x, SmearDirection direction, const SmearRow& row, const SmearTable& table, A_long width,
                 float factor, float strength, const float* colour) {
  smear(x, direction, row, table, width, factor, strength, colour, smear_kernels().walk);
}

bool blur_row_range(A_long first, A_long end, const float* color_buf, float* result_buf, A_long width,
                    const RenderState& state) {
  const bool shape_rows = state.shape_runs.row_start != nullptr;
  RowScratch memory(width, shape_rows);
  float* scratch = memory.data();
  if (scratch == nullptr) return false;
  float reversed[kMaxBlurLength];
  const Tables tables = smear_tables(state, reversed);
  SizeFactor size_factor(state);
  const SmearKernels& kernels = smear_kernels();
  for (A_long r = first; r < end; ++r) {
    blur_row(r, RowSpan{0, width}, color_buf, result_buf, width, state, true, size_factor, kernels, tables, scratch,
             memory.shapes());
  }
  return true;
}

bool blur_rows(const float* color_buf, float* result_buf, A_long width, A_long height, const RenderState& state) {
  if (width < 1 || height < 1) return true;
  return blur_rows(color_buf, result_buf, width, RowSpans::of_box(PixelBox{0, 0, width, height}, width), state,
                   true);
}

bool blur_rows(const float* color_buf, float* result_buf, A_long width, const RowSpans& spans,
               const RenderState& state, bool shapes_analysed) {
  const A_long top = spans.top();
  const A_long rows = spans.bottom() - top;
  if (width < 1 || rows < 1) return true;
  // Rows differ in cost by the visible pixels they hold: many small chunks,
  // handed out as threads come free, keep the threads evenly busy.
  const A_long chunks = std::min(rows, kMaxChunks);
  const A_long rows_per_chunk = rows / chunks + (rows % chunks != 0 ? 1 : 0);
  float reversed[kMaxBlurLength];
  const Tables tables = smear_tables(state, reversed);
  const SmearKernels& kernels = smear_kernels();
  bool complete = true;
  omp_set_num_threads(omp_get_max_threads());
#pragma omp parallel reduction(&& : complete)
  {
    RowScratch memory(width, shapes_analysed && state.shape_runs.row_start != nullptr);
    float* scratch = memory.data();
#pragma omp for schedule(dynamic, 1)
    for (A_long i = 0; i < chunks; ++i) {
      if (scratch == nullptr) {
        complete = false;
        continue;
      }
      SizeFactor size_factor(state);
      const A_long first = top + i * rows_per_chunk;
      const A_long end = std::min(top + rows, first + rows_per_chunk);
      for (A_long r = first; r < end; ++r) {
        blur_row(r, spans.row(r), color_buf, result_buf, width, state, shapes_analysed, size_factor, kernels,
                 tables, scratch, memory.shapes());
      }
    }
  }
  return complete;
}
