#include "imageops/rotate.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>

#include "imageops/float_math.h"
#include "imageops/turn_kernels.h"

namespace {

TurnGeometry geometry(A_long width, A_long height, float angle) {
  return TurnGeometry{float_math::cos(angle), float_math::sin(angle), width / 2, height / 2, width, height};
}

constexpr A_long kRowsPerChunk = 8;

// One parallel region for the whole turn; threads take chunks of rows as
// they come free, so a thread that the system holds back delays only its own
// chunk. Row y turns the columns of turn_spans.row(y). With `write_spans`, a
// pixel of its run whose source is outside, or that lies outside the turned
// run, becomes zero; without, such a pixel is not touched.
template <int channels>
void turn_rows(const float* src, float* dst, A_long width, A_long height, float angle, const RowSpans& turn_spans,
               const RowSpans* write_spans) {
  if (width < 1 || height < 1) return;
  const TurnGeometry turn = geometry(width, height, angle);
  const TurnKernels& kernels = turn_kernels();
  const TurnRun run = channels == 4 ? kernels.rgba : kernels.scalar;
  const RowSpans& rows = write_spans != nullptr ? *write_spans : turn_spans;
  const A_long top = rows.top();
  const A_long count = rows.bottom() - top;
  omp_set_num_threads(omp_get_max_threads());
#pragma omp parallel for schedule(dynamic, 1)
  for (A_long first = 0; first < count; first += kRowsPerChunk) {
    const A_long end = std::min(count, first + kRowsPerChunk);
    for (A_long y = top + first; y < top + end; ++y) {
      float* row = dst + static_cast<std::ptrdiff_t>(y) * width * channels;
      const RowSpan turned = turn_spans.row(y);
      if (write_spans == nullptr) {
        run(turn, src, row, y, turned.first, turned.end, false);
        continue;
      }
      // The written run holds the turned one (or the turned one is empty).
      const RowSpan written = write_spans->row(y);
      const A_long from = std::max(written.first, std::min(turned.first, written.end));
      const A_long to = std::max(from, std::min(turned.end, written.end));
      std::fill(row + static_cast<std::ptrdiff_t>(written.first) * channels,
                row + static_cast<std::ptrdiff_t>(from) * channels, 0.0f);
      run(turn, src, row, y, from, to, true);
      std::fill(row + static_cast<std::ptrdiff_t>(to) * channels,
                row + static_cast<std::ptrdiff_t>(std::max(to, written.end)) * channels, 0.0f);
    }
  }
}

RowSpans whole(A_long width, A_long height) { return RowSpans::of_box(PixelBox{0, 0, width, height}, width); }

}  // namespace

void rotate_rgba(const float* src, float* dst, A_long width, A_long height, float angle) {
  turn_rows<4>(src, dst, width, height, angle, whole(width, height), nullptr);
}

void rotate_scalar(const float* src, float* dst, A_long width, A_long height, float angle) {
  turn_rows<1>(src, dst, width, height, angle, whole(width, height), nullptr);
}

void rotate_rgba_spans(const float* src, float* dst, A_long width, A_long height, float angle,
                       const RowSpans& turned, const RowSpans& written) {
  turn_rows<4>(src, dst, width, height, angle, turned, &written);
}

void rotate_scalar_spans(const float* src, float* dst, A_long width, A_long height, float angle,
                         const RowSpans& turned, const RowSpans& written) {
  turn_rows<1>(src, dst, width, height, angle, turned, &written);
}
