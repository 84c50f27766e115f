// Where the pixels of a working image can be anything but zero.
//
// The input fills only a box in the middle of the working square; the rest
// is the empty margin that lets the image turn by any angle. A RowSpans
// names, for every row, the one run of columns that a stage has to visit:
// either the box itself (image orientation) or the box as a turn by `angle`
// sees it (turned orientation, see rotate.h). Outside its run a row holds
// zeros, or nothing that any later stage reads.
//
//      image orientation           turned orientation
//   +---------------------+     +---------------------+
//   |                     |     |         /\          |
//   |    +-----------+    |     |       /    \        |
//   |    |    box    |    | --> |     /  box   \      |
//   |    +-----------+    |     |      \      /       |
//   |                     |     |        \  /         |
//   +---------------------+     +---------------------+
//        run = box columns        run = where the row crosses the turned box
#pragma once

#include "hostapi/pf_basic.h"

// Columns left .. right-1 of rows top .. bottom-1.
struct PixelBox {
  A_long left = 0;
  A_long top = 0;
  A_long right = 0;
  A_long bottom = 0;
};

// Columns first .. end-1 of one row; empty when first >= end.
struct RowSpan {
  A_long first = 0;
  A_long end = 0;
  bool empty() const { return first >= end; }
};

class RowSpans {
 public:
  // Every row of the box, its columns as they are, in an image `width`
  // columns wide.
  static RowSpans of_box(const PixelBox& box, A_long width);

  // The destination pixels of a turn by `angle` of a width x height image
  // (rotate.h) whose source position, as the turn computes it, lies within
  // `box` grown by `grow` pixels on every side. The run is found in double
  // precision with room for the rounding of the turn's single-precision
  // arithmetic and widened by one more pixel each side; it is cut to the
  // image.
  static RowSpans turned(const PixelBox& box, A_long width, A_long height, float angle, A_long grow);

  // The run of row y (empty for rows outside).
  RowSpan row(A_long y) const;

  // The same runs widened by `columns` on each side, cut to the image.
  RowSpans widened(A_long columns) const;

  // Rows that may have a non-empty run.
  A_long top() const { return top_; }
  A_long bottom() const { return bottom_; }

 private:
  bool turned_ = false;
  PixelBox box_;  // grown source box when turned
  A_long width_ = 0;
  A_long top_ = 0;
  A_long bottom_ = 0;
  A_long widen_ = 0;
  double c_ = 1.0;
  double s_ = 0.0;
  double cx_ = 0.0;
  double cy_ = 0.0;
};
