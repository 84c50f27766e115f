#include "imageops/spans.h"

#include <math.h>

#include <algorithm>
#include <limits>

#include "imageops/float_math.h"

namespace {

// The values of u for which a * u + b lies within [lo, hi], as [first, last];
// first > last when there are none.
struct Interval {
  double first;
  double last;
};

Interval solve(double a, double b, double lo, double hi) {
  constexpr double kAll = std::numeric_limits<double>::infinity();
  if (a == 0.0) return (b >= lo && b <= hi) ? Interval{-kAll, kAll} : Interval{kAll, -kAll};
  const double p = (lo - b) / a;
  const double q = (hi - b) / a;
  return a > 0.0 ? Interval{p, q} : Interval{q, p};
}

// A column bound in double, held inside [-2, limit + 2] before it becomes an integer.
A_long column(double x, A_long limit) {
  return static_cast<A_long>(std::min(std::max(x, -2.0), static_cast<double>(limit) + 2.0));
}

}  // namespace

RowSpans RowSpans::of_box(const PixelBox& box, A_long width) {
  RowSpans spans;
  spans.box_ = box;
  spans.width_ = width;
  spans.top_ = box.top;
  spans.bottom_ = std::max(box.top, box.bottom);
  return spans;
}

RowSpans RowSpans::turned(const PixelBox& box, A_long width, A_long height, float angle, A_long grow) {
  RowSpans spans;
  spans.turned_ = true;
  spans.box_ = PixelBox{box.left - grow, box.top - grow, box.right - 1 + grow, box.bottom - 1 + grow};
  spans.width_ = width;
  // The same cosine and sine as the turn itself, about the same centre.
  spans.c_ = static_cast<double>(float_math::cos(angle));
  spans.s_ = static_cast<double>(float_math::sin(angle));
  spans.cx_ = static_cast<double>(width / 2);
  spans.cy_ = static_cast<double>(height / 2);
  spans.top_ = height;
  spans.bottom_ = 0;
  if (box.left >= box.right || box.top >= box.bottom) return spans;
  spans.bottom_ = height;
  spans.top_ = 0;
  A_long top = height;
  A_long bottom = 0;
  for (A_long y = 0; y < height; ++y) {
    if (spans.row(y).empty()) continue;
    top = std::min(top, y);
    bottom = y + 1;
  }
  spans.top_ = top;
  spans.bottom_ = std::max(top, bottom);
  return spans;
}

RowSpan RowSpans::row(A_long y) const {
  if (y < top_ || y >= bottom_) return RowSpan{};
  RowSpan span;
  if (!turned_) {
    span = RowSpan{box_.left, box_.right};
  } else {
    // Source of destination column cx + u: (u c - dy s + cx, u s + dy c + cy).
    // The turn's single-precision source positions lie within a small
    // fraction of a pixel of these exact ones (coordinates stay below 2^15).
    constexpr double kSlack = 1.0 / 64.0;
    const double dy = static_cast<double>(y) - cy_;
    const Interval across = solve(c_, cx_ - dy * s_, box_.left - kSlack, box_.right + kSlack);
    const Interval down = solve(s_, cy_ + dy * c_, box_.top - kSlack, box_.bottom + kSlack);
    const double first = std::max(across.first, down.first);
    const double last = std::min(across.last, down.last);
    if (!(first <= last)) return RowSpan{};
    span = RowSpan{column(ceil(first + cx_) - 1.0, width_), column(floor(last + cx_) + 2.0, width_)};
  }
  span.first = std::max<A_long>(0, span.first - widen_);
  span.end = std::min(width_, span.end + widen_);
  return span;
}

RowSpans RowSpans::widened(A_long columns) const {
  RowSpans spans = *this;
  spans.widen_ += columns;
  return spans;
}
