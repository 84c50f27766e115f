#include "imageops/shapes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Gives memory back while an exception may already be on its way out: a
// second exception must not escape a destructor.
template <class Release>
void quietly(Release&& release) noexcept {
  try {
    release();
  } catch (...) {
  }
}

// A pixel belongs to a shape unless its alpha is 0 or less; a NaN counts.
inline bool marked(const float* pixel) { return !(pixel[3] <= 0.0f); }

// Calls run(y, first, last) for every run of marked pixels of row y within
// the row's span, left to right.
template <class Run>
void runs_of_row(const float* image, A_long width, A_long y, RowSpan span, Run run) {
  const float* row = image + static_cast<std::ptrdiff_t>(y) * width * 4;
  A_long x = span.first;
  while (x < span.end) {
    if (!marked(row + static_cast<std::ptrdiff_t>(x) * 4)) {
      ++x;
      continue;
    }
    const A_long first = x;
    while (x + 1 < span.end && marked(row + static_cast<std::ptrdiff_t>(x + 1) * 4)) ++x;
    run(first, x);
    ++x;
  }
}

// What a shape gathers while its runs are tallied, in the memory of its
// record, which replaces it once the shape is complete.
struct ShapeTally {
  std::int32_t area;  // 0 until the shape's first run
  std::int32_t top;
  std::int32_t bottom;
  std::int32_t runs;
};
static_assert(sizeof(ShapeTally) == sizeof(ShapeInfo), "a tally becomes its record in place");

// The runs of one analysis and its shapes, until they are handed over.
// Whatever has been obtained is given back when it leaves, by any path.
class Analysis {
 public:
  explicit Analysis(const HandleMemory& memory) : memory_(memory) {}
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;
  ~Analysis() {
    quietly([&] { give_back(memory_, tables.runs); });
    quietly([&] { give_back(memory_, tables.records); });
  }

  // Counts the runs, obtains the run block and fills it; links the runs of
  // neighbouring rows and numbers the shapes; obtains the records and
  // tallies the shapes into them.
  PF_Err run(const float* image, A_long width, const RowSpans& spans, A_long height);

  ShapeTables tables;
  ShapeRuns shapes;
  A_long max_area = 0;

 private:
  std::int32_t root(std::int32_t run);
  void unite(std::int32_t a, std::int32_t b);
  void link_rows(A_long upper);

  const HandleMemory& memory_;
  std::int32_t* row_start_ = nullptr;
  std::int32_t* shape_ = nullptr;  // while linking: a run of the same shape that comes earlier, or itself
  std::uint16_t* first_ = nullptr;
  std::uint16_t* last_ = nullptr;
  std::int32_t run_count_ = 0;
  std::int32_t shape_count_ = 0;
};

// The first run of the run's shape in scan order. Links always point to an
// earlier run; each step halves the path for later walks.
std::int32_t Analysis::root(std::int32_t run) {
  while (shape_[run] != run) {
    shape_[run] = shape_[shape_[run]];
    run = shape_[run];
  }
  return run;
}

void Analysis::unite(std::int32_t a, std::int32_t b) {
  a = root(a);
  b = root(b);
  if (a < b) {
    shape_[b] = a;
  } else if (b < a) {
    shape_[a] = b;
  }
}

// Links each run of row upper + 1 with the runs of row `upper` whose columns
// it shares: both rows' runs are in column order, so one pass over the two
// lists meets every overlapping pair.
void Analysis::link_rows(A_long upper) {
  std::int32_t a = row_start_[upper];
  const std::int32_t a_end = row_start_[upper + 1];
  std::int32_t b = a_end;
  const std::int32_t b_end = row_start_[upper + 2];
  while (a < a_end && b < b_end) {
    if (last_[a] < first_[b]) {
      ++a;
    } else if (last_[b] < first_[a]) {
      ++b;
    } else {
      unite(a, b);
      if (last_[a] < last_[b]) {
        ++a;
      } else {
        ++b;
      }
    }
  }
}

PF_Err Analysis::run(const float* image, A_long width, const RowSpans& spans, A_long height) {
  const A_long top = std::max<A_long>(0, spans.top());
  const A_long bottom = std::min(height, spans.bottom());
  std::int32_t count = 0;
  for (A_long y = top; y < bottom; ++y) {
    runs_of_row(image, width, y, spans.row(y), [&](A_long, A_long) { ++count; });
  }

  // Row starts, then each run's shape, first and last column.
  const std::size_t rows = static_cast<std::size_t>(height) + 1;
  const std::size_t runs = static_cast<std::size_t>(count);
  const A_u_longlong bytes = (rows + runs) * sizeof(std::int32_t) + 2 * runs * sizeof(std::uint16_t);
  PF_Err err = obtain(memory_, bytes, tables.runs);
  if (err != PF_Err_NONE) return err;
  row_start_ = static_cast<std::int32_t*>(tables.runs.data);
  shape_ = row_start_ + rows;
  first_ = reinterpret_cast<std::uint16_t*>(shape_ + runs);
  last_ = first_ + runs;

  for (A_long y = 0; y < height; ++y) {
    row_start_[y] = run_count_;
    if (y < top || y >= bottom) continue;
    runs_of_row(image, width, y, spans.row(y), [&](A_long first, A_long last) {
      first_[run_count_] = static_cast<std::uint16_t>(first);
      last_[run_count_] = static_cast<std::uint16_t>(last);
      shape_[run_count_] = run_count_;
      ++run_count_;
    });
  }
  row_start_[height] = run_count_;

  for (A_long y = top; y + 1 < bottom; ++y) link_rows(y);

  // Number the shapes in the order of their first runs. A run's link points
  // to an earlier run of its shape, which has its number by then.
  for (std::int32_t i = 0; i < run_count_; ++i) {
    const std::int32_t link = shape_[i];
    shape_[i] = link == i ? shape_count_++ : shape_[link];
  }

  // The records, when there is at least one shape.
  if (shape_count_ > 0) {
    err = obtain(memory_, static_cast<A_u_longlong>(shape_count_) * sizeof(ShapeInfo), tables.records);
    if (err != PF_Err_NONE) return err;
    std::memset(tables.records.data, 0, static_cast<std::size_t>(shape_count_) * sizeof(ShapeTally));
  }
  auto* slots = static_cast<unsigned char*>(tables.records.data);
  auto* tallies = reinterpret_cast<ShapeTally*>(slots);
  for (A_long y = top; y < bottom; ++y) {
    for (std::int32_t i = row_start_[y]; i < row_start_[y + 1]; ++i) {
      ShapeTally& t = tallies[shape_[i]];
      if (t.area == 0) t.top = y;
      t.area += last_[i] - first_[i] + 1;
      t.bottom = y;
      ++t.runs;
    }
  }

  // A shape's first run, in its top row, moves only the top row: a shape of
  // one run in row r keeps bottom row 0, centre row r / 2 and half height
  // -(r / 2). A shape of several runs spans several rows and ends at the
  // last of them.
  max_area = 0;
  for (std::int32_t s = 0; s < shape_count_; ++s) {
    ShapeTally t;
    std::memcpy(&t, slots + static_cast<std::size_t>(s) * sizeof t, sizeof t);
    const A_long bottom_row = t.runs > 1 ? t.bottom : 0;
    const A_long center_row = (bottom_row + t.top) / 2;
    const ShapeInfo record{static_cast<float>(t.area), static_cast<float>(t.top), static_cast<float>(center_row),
                           static_cast<float>(bottom_row) - static_cast<float>(center_row)};
    std::memcpy(slots + static_cast<std::size_t>(s) * sizeof record, &record, sizeof record);
    max_area = std::max<A_long>(max_area, t.area);
  }

  shapes.row_start = row_start_;
  shapes.first = first_;
  shapes.last = last_;
  shapes.shape = shape_;
  shapes.records = static_cast<const ShapeInfo*>(tables.records.data);
  shapes.rows = height;
  return PF_Err_NONE;
}

}  // namespace

bool shapes_needed(const RenderState& state) {
  constexpr double kActiveSetting = 0.0001;
  return static_cast<double>(state.back_sharp_tail) >= kActiveSetting ||
         static_cast<double>(state.front_sharp_tail) >= kActiveSetting ||
         static_cast<double>(state.size_variation) >= kActiveSetting;
}

void give_back(const HandleMemory& memory, ShapeTables& tables) {
  give_back(memory, tables.runs);
  give_back(memory, tables.records);
}

PF_Err analyze_shapes(const HandleMemory& memory, const float* image, A_long width, A_long height,
                      RenderState& state) {
  if (!shapes_needed(state)) return PF_Err_NONE;
  Analysis analysis(memory);
  const PF_Err err = analysis.run(image, width, RowSpans::of_box(PixelBox{0, 0, width, height}, width), height);
  if (err != PF_Err_NONE) return err;

  const ShapeRuns& shapes = analysis.shapes;
  for (A_long y = 0; y < height; ++y) {
    ShapeInfo* row = state.shape_info + static_cast<std::ptrdiff_t>(y) * width;
    for (std::int32_t i = shapes.row_start[y]; i < shapes.row_start[y + 1]; ++i) {
      std::fill(row + shapes.first[i], row + shapes.last[i] + 1, shapes.records[shapes.shape[i]]);
    }
  }
  state.max_shape_area = static_cast<float>(analysis.max_area);
  give_back(memory, analysis.tables.runs);
  give_back(memory, analysis.tables.records);
  return PF_Err_NONE;
}

PF_Err analyze_shapes(const HandleMemory& memory, const float* image, A_long width, const RowSpans& spans,
                      A_long height, RenderState& state, ShapeTables& tables) {
  if (!shapes_needed(state)) return PF_Err_NONE;
  Analysis analysis(memory);
  const PF_Err err = analysis.run(image, width, spans, height);
  if (err != PF_Err_NONE) return err;
  state.shape_runs = analysis.shapes;
  state.max_shape_area = static_cast<float>(analysis.max_area);
  tables = analysis.tables;
  analysis.tables = ShapeTables{};
  return PF_Err_NONE;
}

void shape_row(const ShapeRuns& shapes, A_long y, A_long first, A_long end, ShapeInfo* out) {
  constexpr ShapeInfo kNone{0.0f, 0.0f, 0.0f, 0.0f};
  A_long x = first;
  if (y >= 0 && y < shapes.rows) {
    for (std::int32_t i = shapes.row_start[y]; i < shapes.row_start[y + 1] && x < end; ++i) {
      const A_long run_first = shapes.first[i];
      const A_long run_end = std::min<A_long>(end, shapes.last[i] + 1);
      if (run_end <= x) continue;
      if (run_first > x) {
        const A_long gap_end = std::min(end, run_first);
        std::fill(out + (x - first), out + (gap_end - first), kNone);
        x = gap_end;
        if (x >= end) break;
      }
      std::fill(out + (x - first), out + (run_end - first), shapes.records[shapes.shape[i]]);
      x = run_end;
    }
  }
  if (x < end) std::fill(out + (x - first), out + (end - first), kNone);
}
