#include "render/region.h"

#include <math.h>

#include <algorithm>
#include <cstdint>

#include "imageops/shapes.h"

namespace {

// Beyond the smear and the fade: the two bilinear turns read a pixel or two
// around their positions, with room for rounding.
constexpr A_long kTurnSlack = 6;

// The largest noise factor a pixel's smear can be stretched by. Generated
// noise lies in [0, 1]; a Noise Layer's luminance is at most about 1 for 8
// bits and (65535 / 32768)^2 for 16 bits; a float layer has no bound
// (returns a negative number).
double noise_bound(const RenderState& state, A_long bitdepth) {
  double most = 1.0;
  if (state.noise_mode == NOISE_MODE_LAYER) {
    if (bitdepth == 8) {
      most = 1.001;
    } else if (bitdepth == 16) {
      most = 4.001;
    } else {
      return -1.0;
    }
  }
  const double variation = state.noise_variation;
  return fabs(variation) * most + fabs(1.0 - variation);
}

}  // namespace

bool rect_empty(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

PF_LRect rect_intersection(const PF_LRect& a, const PF_LRect& b) {
  const PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
  return rect_empty(r) ? PF_LRect{0, 0, 0, 0} : r;
}

A_long input_reach(const RenderState& state, A_long bitdepth) {
  if (bitdepth != 8 && bitdepth != 16 && bitdepth != 32) return 0;
  // A negative length smears nothing.
  const A_long length = std::max<A_long>({0, state.front_length, state.back_length});
  const A_long fade = std::max<A_long>({0, state.front_fade_length, state.back_fade_length});
  if (length == 0 && fade == 0) return 0;  // the output is the input
  if (shapes_needed(state)) return -1;
  const double noise = noise_bound(state, bitdepth);
  if (!(noise >= 0.0)) return -1;
  const double reach = ceil(static_cast<double>(length) * noise) + fade + kTurnSlack;
  return reach < 1e9 ? static_cast<A_long>(reach) : -1;
}

PF_LRect input_needed(const RenderState& state, A_long bitdepth, const PF_LRect& result, const PF_LRect& layer) {
  if (rect_empty(result)) return PF_LRect{0, 0, 0, 0};
  const A_long reach = input_reach(state, bitdepth);
  if (reach < 0) return layer;
  auto grow = [](A_long v, A_long by) {
    const long long g = static_cast<long long>(v) + by;
    return static_cast<A_long>(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, g)));
  };
  const PF_LRect grown{grow(result.left, -reach), grow(result.top, -reach), grow(result.right, reach),
                       grow(result.bottom, reach)};
  return rect_intersection(grown, layer);
}
