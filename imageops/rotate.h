// Turning a working image about its centre pixel (width / 2, height / 2).
//
// Destination pixel (x, y) samples the source at
//   sx = (dx*c - dy*s) + cx,  sy = (dx*s + dy*c) + cy,  dx = x - cx, dy = y - cy,
// with c, s the cosine and sine of `angle`: a step along a destination row is
// a step of (c, s) in the source, so blurring the rows of the turned image
// blurs the source along (cos angle, sin angle). Turning by -angle maps back.
//
//        source                      destination
//   +-------------+              +-------------+
//   | .  ring  .  |   rotate     |   written   |
//   |  +-------+  |  -------->   |  where the  |
//   |  | taps  |  |              |  source tap |
//   |  +-------+  |              |  is inside  |
//   +-------------+              +-------------+
//
// A destination pixel is written only when its top-left tap (x0, y0) lies
// strictly inside the source (0 < x0 < width-1, 0 < y0 < height-1), so the
// outermost ring of the source never serves as a top-left tap; every other
// destination pixel keeps the zero the caller must have put there.
//
// Source and destination are distinct buffers of the same size. The rows are
// shared out among all threads in one parallel region, and each row's run is
// turned by the loops of turn_kernels.h (vector loops where the processor
// runs them, with the plain loops' bits). Nothing is allocated.
#pragma once

#include "hostapi/pf_basic.h"
#include "imageops/spans.h"

// Four floats per pixel (red, green, blue, alpha). Alpha is interpolated
// bilinearly; colour is averaged with the bilinear weights times the alpha of
// each tap, so transparent taps add no colour.
void rotate_rgba(const float* src, float* dst, A_long width, A_long height, float angle);

// One float per pixel, interpolated bilinearly.
void rotate_scalar(const float* src, float* dst, A_long width, A_long height, float angle);

// Turn only part of the destination: the pixels of `written` (which must
// hold those of `turned`) are all written. Those of `turned` get their turned
// value, or zero where their source is outside; the others become zero
// without looking at the source. Nothing outside `written` is touched, so the
// caller need not clear the destination first.
void rotate_rgba_spans(const float* src, float* dst, A_long width, A_long height, float angle,
                       const RowSpans& turned, const RowSpans& written);
void rotate_scalar_spans(const float* src, float* dst, A_long width, A_long height, float angle,
                         const RowSpans& turned, const RowSpans& written);
