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

// A turned row samples the source along a slanted line, a source row or two
// for every pixel or two, so that a whole row of a large image touches more
// pages of the source than the processor's address cache holds. The rows of
// a chunk are therefore turned in tiles of kTileColumns columns, whose
// sources (some 36 rows of 30 pixels at 60 degrees) lie on a few dozen pages
// and lines of cache. Each pixel is turned alone either way, so the tiles
// change no bit.
constexpr A_long kRowsPerChunk = 16;
constexpr A_long kTileColumns = 32;

// The columns [from, to) of row y that are turned; with `write_spans`, the
// written ones around them are made zero here.
struct RowRun {
  A_long from = 0;
  A_long to = 0;
};

template <int channels>
RowRun prepare_row(float* row, const RowSpan& turned, const RowSpans* write_spans, A_long y) {
  if (write_spans == nullptr) return RowRun{turned.first, std::max(turned.first, turned.end)};
  // The written run holds the turned one (or the turned one is empty).
  const RowSpan written = write_spans->row(y);
  RowRun run;
  run.from = std::max(written.first, std::min(turned.first, written.end));
  run.to = std::max(run.from, std::min(turned.end, written.end));
  std::fill(row + static_cast<std::ptrdiff_t>(written.first) * channels,
            row + static_cast<std::ptrdiff_t>(run.from) * channels, 0.0f);
  std::fill(row + static_cast<std::ptrdiff_t>(run.to) * channels,
            row + static_cast<std::ptrdiff_t>(std::max(run.to, written.end)) * channels, 0.0f);
  return run;
}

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
    RowRun runs[kRowsPerChunk];
    A_long left = width, right = 0;
    for (A_long i = 0; i < end - first; ++i) {
      const A_long y = top + first + i;
      runs[i] = prepare_row<channels>(dst + static_cast<std::ptrdiff_t>(y) * width * channels, turn_spans.row(y),
                                      write_spans, y);
      if (runs[i].from < runs[i].to) {
        left = std::min(left, runs[i].from);
        right = std::max(right, runs[i].to);
      }
    }
    for (A_long tile = left - left % kTileColumns; tile < right; tile += kTileColumns) {
      for (A_long i = 0; i < end - first; ++i) {
        const A_long from = std::max(runs[i].from, tile);
        const A_long to = std::min(runs[i].to, tile + kTileColumns);
        const A_long y = top + first + i;
        if (from < to) {
          run(turn, src, dst + static_cast<std::ptrdiff_t>(y) * width * channels, y, from, to, write_spans != nullptr);
        }
      }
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
