// The shape analysis as it was done before runs were linked by one pass per
// pair of rows: every run obtains its own neighbour list from the handle
// memory, runs of neighbouring rows are compared pair by pair, and the shapes
// are gathered by a depth-first walk of the lists. The tests hold the
// analysis of today to it, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "effect/render_state.h"
#include "host/handle_memory.h"
#include "imageops/shapes.h"

namespace neighbour_lists {

// One maximal span of marked pixels in one row.
struct ShapeRun {
  std::uint16_t row;
  std::uint16_t first_x;
  std::uint16_t last_x;  // inclusive
  std::uint16_t length;
  std::int32_t* neighbors;  // indices into the run table of the linked runs
  std::uint16_t neighbor_count;
  std::uint8_t visited;
  PF_Handle neighbors_handle;

  PF_Err init(std::uint16_t row, std::uint16_t first_x, std::uint16_t last_x, const HandleMemory& memory);
  void release(const HandleMemory& memory);
  void add_neighbor(std::int32_t index);
  bool overlaps(const ShapeRun& other) const;
  bool mark_visited();
  const std::int32_t* get_neighbors(std::uint16_t& count) const;
};

class ShapeLabeler {
 public:
  explicit ShapeLabeler(const HandleMemory& memory) : memory_(memory) {}
  // Labels the shapes of `mask` (width x height bytes, 1 = marked) and writes
  // the records of their pixels into `info`. Returns 0 or PF_Err_OUT_OF_MEMORY.
  PF_Err label(const std::uint8_t* mask, ShapeInfo* info, A_long width, A_long height);
  A_long max_area = 0;  // largest shape area of the last labelling

 private:
  HandleMemory memory_;
};

namespace detail {

// Gives memory back while an exception may already be on its way out: a
// second exception must not escape a destructor.
template <class Release>
void quietly(Release&& release) noexcept {
  try {
    release();
  } catch (...) {
  }
}

// One level of the shape traversal: a taken run and the position in its
// neighbour list where the walk goes on.
struct PendingRun {
  std::int32_t run;
  std::int32_t next;
};

// The working tables of one labelling. Whatever has been obtained is given
// back when the labelling leaves, by its last step or on any early return or
// exception; release() is the orderly path and may be interrupted and resumed.
class LabelTables {
 public:
  explicit LabelTables(const HandleMemory& memory) : memory_(memory) {}
  LabelTables(const LabelTables&) = delete;
  LabelTables& operator=(const LabelTables&) = delete;

  // Every step is tried, whatever an earlier one raised.
  ~LabelTables() {
    release_each([](auto&& step) { quietly(step); });
  }

  void release() {
    release_each([](auto&& step) { step(); });
  }

  LockedHandle run_table;
  LockedHandle row_start_table;
  LockedHandle member_list;
  LockedHandle pending_list;
  ShapeRun* runs = nullptr;
  A_long run_count = 0;  // runs created so far, each possibly holding a neighbour list

 private:
  // Neighbour lists in table order, then the run table, the row start table,
  // the member list and the traversal's pending list, each step run by `run`.
  template <class Run>
  void release_each(Run run) {
    for (A_long i = 0; i < run_count; ++i) run([&] { runs[i].release(memory_); });
    runs = nullptr;
    run_count = 0;
    run([&] { give_back(memory_, run_table); });
    run([&] { give_back(memory_, row_start_table); });
    run([&] { give_back(memory_, member_list); });
    run([&] { give_back(memory_, pending_list); });
  }

  const HandleMemory& memory_;
};

class MaskBuffer {
 public:
  explicit MaskBuffer(const HandleMemory& memory) : memory_(memory) {}
  MaskBuffer(const MaskBuffer&) = delete;
  MaskBuffer& operator=(const MaskBuffer&) = delete;
  ~MaskBuffer() {
    quietly([&] { give_back(memory_, buffer); });
  }
  void release() { give_back(memory_, buffer); }

  LockedHandle buffer;

 private:
  const HandleMemory& memory_;
};

}  // namespace detail

inline PF_Err ShapeRun::init(std::uint16_t run_row, std::uint16_t run_first_x, std::uint16_t run_last_x,
                      const HandleMemory& memory) {
  row = run_row;
  first_x = run_first_x;
  last_x = run_last_x;
  length = static_cast<std::uint16_t>(run_last_x - run_first_x + 1);
  neighbors = nullptr;
  neighbor_count = 0;
  visited = 0;
  neighbors_handle = nullptr;
  // At most half the run's columns, rounded up, can hold a run of the row
  // above, and as many one of the row below.
  const A_u_longlong capacity = 2 * ((static_cast<A_u_longlong>(length) + 1) / 2);
  return obtain(memory, capacity * sizeof(std::int32_t), neighbors_handle, neighbors);
}

inline void ShapeRun::release(const HandleMemory& memory) { give_back(memory, neighbors_handle, neighbors); }

inline void ShapeRun::add_neighbor(std::int32_t index) { neighbors[neighbor_count++] = index; }

inline bool ShapeRun::overlaps(const ShapeRun& other) const {
  if (other.first_x >= first_x) return last_x >= other.first_x;
  return other.last_x >= first_x;
}

inline bool ShapeRun::mark_visited() {
  if (visited != 0) return false;
  visited = 1;
  return true;
}

inline const std::int32_t* ShapeRun::get_neighbors(std::uint16_t& count) const {
  count = neighbor_count;
  return neighbors;
}

inline PF_Err ShapeLabeler::label(const std::uint8_t* mask, ShapeInfo* info, A_long width, A_long height) {
  detail::LabelTables tables(memory_);

  // A row of odd width holds at most (width + 1) / 2 runs.
  const A_u_longlong run_capacity = static_cast<A_u_longlong>(height) * ((static_cast<A_u_longlong>(width) + 1) / 2);
  PF_Err err = obtain(memory_, run_capacity * sizeof(ShapeRun), tables.run_table);
  if (err != PF_Err_NONE) return err;
  tables.runs = static_cast<ShapeRun*>(tables.run_table.data);
  err = obtain(memory_, (static_cast<A_u_longlong>(height) + 1) * sizeof(std::int32_t), tables.row_start_table);
  if (err != PF_Err_NONE) return err;
  auto* row_start = static_cast<std::int32_t*>(tables.row_start_table.data);
  ShapeRun* runs = tables.runs;

  // Scan: the runs of every row, in scan order.
  for (A_long y = 0; y < height; ++y) {
    row_start[y] = tables.run_count;
    const std::uint8_t* mask_row = mask + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (A_long x = 0; x < width; ++x) {
      if (mask_row[x] == 0) continue;
      const A_long first = x;
      while (x + 1 < width && mask_row[x + 1] != 0) ++x;
      ShapeRun& run = runs[tables.run_count++];
      err = run.init(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(x),
                     memory_);
      if (err != PF_Err_NONE) return err;
    }
  }
  const A_long run_count = tables.run_count;
  row_start[height] = run_count;

  // Link the runs of each pair of neighbouring rows that share a column.
  for (A_long y = 0; y + 1 < height; ++y) {
    for (std::int32_t a = row_start[y + 1]; a < row_start[y + 2]; ++a) {
      for (std::int32_t b = row_start[y]; b < row_start[y + 1]; ++b) {
        if (runs[a].overlaps(runs[b])) {
          runs[a].add_neighbor(b);
          runs[b].add_neighbor(a);
        }
      }
    }
  }

  std::int32_t* members = nullptr;
  detail::PendingRun* pending = nullptr;
  if (run_count > 0) {
    err = obtain(memory_, static_cast<A_u_longlong>(run_count) * sizeof(std::int32_t), tables.member_list);
    if (err != PF_Err_NONE) return err;
    members = static_cast<std::int32_t*>(tables.member_list.data);
    // Each run is pending at most once, so the traversal never holds more
    // than all of them, however tall the shape.
    err = obtain(memory_, static_cast<A_u_longlong>(run_count) * sizeof(detail::PendingRun), tables.pending_list);
    if (err != PF_Err_NONE) return err;
    pending = static_cast<detail::PendingRun*>(tables.pending_list.data);
  }

  max_area = 0;

  // Gather every shape from its first run in table order, which lies in the
  // shape's top row, walking the links depth first. A taken run moves the
  // bottom row only when it does not move the top row, so the first run never
  // does: a shape of one run in row r keeps bottom row 0, centre row r / 2
  // and half height -(r / 2).
  for (std::int32_t n = 0; n < run_count; ++n) {
    if (!runs[n].mark_visited()) continue;
    A_long area = 0;
    A_long top_row = height;
    A_long bottom_row = 0;
    A_long member_count = 0;
    A_long depth = 0;

    auto take = [&](std::int32_t index) {
      const ShapeRun& run = runs[index];
      members[member_count++] = index;
      area += run.length;
      if (run.row < top_row) {
        top_row = run.row;
      } else if (run.row > bottom_row) {
        bottom_row = run.row;
      }
      pending[depth++] = detail::PendingRun{index, 0};
    };

    take(n);
    while (depth > 0) {
      detail::PendingRun& current = pending[depth - 1];
      std::uint16_t count = 0;
      const std::int32_t* neighbors = runs[current.run].get_neighbors(count);
      if (current.next == count) {
        --depth;
        continue;
      }
      const std::int32_t neighbor = neighbors[current.next++];
      if (runs[neighbor].mark_visited()) take(neighbor);
    }

    const A_long center_row = (bottom_row + top_row) / 2;
    const ShapeInfo record{static_cast<float>(area), static_cast<float>(top_row), static_cast<float>(center_row),
                           static_cast<float>(bottom_row) - static_cast<float>(center_row)};
    if (area > max_area) max_area = area;

    for (A_long m = 0; m < member_count; ++m) {
      const ShapeRun& run = runs[members[m]];
      ShapeInfo* info_row = info + static_cast<std::size_t>(run.row) * static_cast<std::size_t>(width);
      for (A_long x = run.first_x; x <= run.last_x; ++x) info_row[x] = record;
    }
  }

  tables.release();
  return PF_Err_NONE;
}

// The records of every shape pixel of `image` into state.shape_info, the
// largest area into state.max_shape_area, through a mask of the whole image.
inline PF_Err analyze_shapes(const HandleMemory& memory, const float* image, A_long width, A_long height,
                             RenderState& state) {
  if (!shapes_needed(state)) return PF_Err_NONE;
  detail::MaskBuffer mask(memory);
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  PF_Err err = obtain(memory, pixels, mask.buffer);
  if (err != PF_Err_NONE) return err;
  auto* bytes = static_cast<std::uint8_t*>(mask.buffer.data);
  for (std::size_t p = 0; p < pixels; ++p) bytes[p] = (image[p * 4 + 3] <= 0.0f) ? 0 : 1;
  ShapeLabeler labeler(memory);
  err = labeler.label(bytes, state.shape_info, width, height);
  if (err == PF_Err_NONE) state.max_shape_area = static_cast<float>(labeler.max_area);
  mask.release();
  return err;
}

}  // namespace neighbour_lists
