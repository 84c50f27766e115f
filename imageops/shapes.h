// Connected opaque shapes of a turned working image. Alpha above 0 marks a
// pixel; rows are split into runs of marked pixels; runs of neighbouring rows
// that share a column are linked (4-connected shapes). Every pixel of a shape
// gets a ShapeInfo: the shape's area, top row, centre row and half height.
// Runs on the calling thread; all its memory is handle memory of the caller,
// given back before it returns, on failure too.
#pragma once

#include <cstdint>

#include "effect/render_state.h"
#include "host/handle_memory.h"
#include "imageops/spans.h"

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

// True when a sharp tail or the size variation is at least 0.0001; below
// that the shapes change no smear.
bool shapes_needed(const RenderState& state);

// Finds the shapes of `image` (four floats per pixel) and fills
// state.shape_info and state.max_shape_area. Does nothing unless
// shapes_needed(state).
PF_Err analyze_shapes(const HandleMemory& memory, const float* image, A_long width, A_long height,
                      RenderState& state);

// The same for an image that holds nothing outside `spans`: only the pixels
// of the spans are looked at, and only their records are written (zeros for
// a pixel outside every shape).
PF_Err analyze_shapes(const HandleMemory& memory, const float* image, A_long width, const RowSpans& spans,
                      A_long height, RenderState& state);
