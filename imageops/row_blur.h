// The directional blur along the rows of the turned working image.
//
// Each row is done in two passes. The alpha fade replaces each pixel's alpha
// by a weighted mean of the alphas of its row neighbours and seeds the
// accumulators with the pixel's own colour at that strength. The smear then
// spreads each visible pixel's colour toward the row's start (front) and end
// (back) over a length scaled by its shape size, noise and sharp-tail taper.
// Each row's colour is divided by its weights as it is written back into
// result_buf; with state.weight_sum set, result_buf is left unnormalised
// instead (colour sums, the weights in state.weight_sum) for the caller to
// divide.
//
// Rows are independent: blur_rows hands out chunks of rows to all threads;
// every write of a row stays in that row. A row's sums are held as planes
// (see smear_walk.h) while it is blurred, in memory that each thread keeps
// between rows and renders; nothing else is allocated.
#pragma once

#include <cstddef>

#include "effect/render_state.h"
#include "imageops/smear_walk.h"
#include "imageops/spans.h"

// Blurs every row of the W x H working image. Reads color_buf, the shapes
// (state.shape_runs when set, else shape_info), the noise source and the
// tables of `state`; writes result_buf (and
// state.weight_sum when set). False when the memory for a row's sums (seven
// floats per column, per thread of the render) could not be had; the result
// is then incomplete. Here and below, result_buf may be color_buf: a row is
// read whole before its sums are written back over it, and no row reads
// another.
bool blur_rows(const float* color_buf, float* result_buf, A_long width, A_long height, const RenderState& state);

// How many columns beyond a visible pixel its alpha fade can read: the longer
// fade length, or 0 when neither fades. (A shape's size factor is at most 1,
// so it only shortens a fade.)
inline A_long fade_reach(const RenderState& state) {
  const A_long longer = state.front_fade_length > state.back_fade_length ? state.front_fade_length
                                                                         : state.back_fade_length;
  return longer >= 2 ? longer : 0;
}

// Blurs only the columns of `spans` of each row: the first pass writes them,
// the smear writes nothing outside them. The fade of a pixel still reads the
// alphas of its whole row, and color_buf must hold the turned image wherever
// a fade reaches (fade_reach columns beyond a span's visible pixels). Pixels outside the spans are neither read as sources nor
// written. Without `shapes_analysed` shape_info is not read: every pixel acts
// as a shape whose record holds 1 in every field, as the caller would have
// set it (with max_shape_area 1).
bool blur_rows(const float* color_buf, float* result_buf, A_long width, const RowSpans& spans,
               const RenderState& state, bool shapes_analysed);

// Blurs rows first .. end-1 in order on the calling thread.
bool blur_row_range(A_long first, A_long end, const float* color_buf, float* result_buf, A_long width,
                    const RenderState& state);

enum class SmearDirection { toward_start, toward_end };

// One smear of pixel x of a row of `width` pixels whose sums are `row`: adds
// the pixel's colour (colour[0..2]), weighted by `strength` times table
// entries, to the neighbours in `direction`, stretching the table by
// `factor`.
void smear_pixel(A_long x, SmearDirection direction, const SmearRow& row, const SmearTable& table, A_long width,
                 float factor, float strength, const float* colour);
