// Connected opaque shapes of a turned working image. Alpha above 0 (or not a
// number) marks a pixel; rows are split into runs of marked pixels; runs of
// neighbouring rows that share a column belong to one shape (4-connected
// shapes). Every pixel of a shape gets a ShapeInfo: the shape's area, top
// row, centre row and half height, where a shape of several runs ends at its
// bottom row and a shape of one run is taken to end at row 0.
//
// The analysis costs time and memory by the runs, not by the pixels of the
// image: the runs are counted first, then held in one block of handle memory
// (the row starts, each run's columns and shape), linked by one pass over
// each pair of neighbouring rows (their runs are in column order), and the
// shapes' records in a second block. It runs on the calling thread; whatever
// it obtains is given back before it returns, on failure too, except the two
// blocks that analyze_shapes hands to its caller in ShapeTables.
#pragma once

#include <cstdint>

#include "effect/render_state.h"
#include "host/handle_memory.h"
#include "imageops/spans.h"

// True when a sharp tail or the size variation is at least 0.0001; below
// that the shapes change no smear.
bool shapes_needed(const RenderState& state);

// Finds the shapes of `image` (four floats per pixel) and writes the record
// of every pixel of every shape into state.shape_info (other records keep
// what they held) and the largest area into state.max_shape_area. Does
// nothing unless shapes_needed(state). Returns 0 or PF_Err_OUT_OF_MEMORY;
// on failure no record is written and max_shape_area is unchanged.
PF_Err analyze_shapes(const HandleMemory& memory, const float* image, A_long width, A_long height,
                      RenderState& state);

// The memory behind a ShapeRuns, for its owner to give back.
struct ShapeTables {
  LockedHandle runs;     // row starts, run columns, run shapes
  LockedHandle records;  // one ShapeInfo per shape
};
void give_back(const HandleMemory& memory, ShapeTables& tables);

// The same for an image that holds nothing outside `spans`: only the pixels
// of the spans are looked at. Instead of records per pixel, the shapes are
// left as runs in state.shape_runs (see shape_row), their memory in
// `tables`, which the caller gives back once the runs are no longer read.
// Does nothing unless shapes_needed(state); on failure `tables` is empty and
// state is unchanged.
PF_Err analyze_shapes(const HandleMemory& memory, const float* image, A_long width, const RowSpans& spans,
                      A_long height, RenderState& state, ShapeTables& tables);

// The records of columns first .. end-1 of row y into out[0 .. end-first-1]:
// the shape's record for a pixel of a run, zeros for any other pixel.
void shape_row(const ShapeRuns& shapes, A_long y, A_long first, A_long end, ShapeInfo* out);
