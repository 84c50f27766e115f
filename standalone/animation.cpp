#include "standalone/animation.h"

namespace standalone {
namespace {

// The sign of time_a / scale_a - time_b / scale_b, in 64-bit integers (both
// products stay below 2^63).
int compare_times(A_long time_a, A_u_long scale_a, A_long time_b, A_u_long scale_b) {
  const long long a = static_cast<long long>(time_a) * static_cast<long long>(scale_b);
  const long long b = static_cast<long long>(time_b) * static_cast<long long>(scale_a);
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

double value_at(const std::vector<Keyframe>& keys, Interpolation how, A_long time, A_u_long scale) {
  if (scale == 0 || compare_times(time, scale, keys.front().time, keys.front().scale) <= 0) return keys.front().value;
  std::size_t next = 1;
  while (next < keys.size() && compare_times(time, scale, keys[next].time, keys[next].scale) >= 0) ++next;
  const Keyframe& k0 = keys[next - 1];
  if (next == keys.size() || how == Interpolation::hold || compare_times(time, scale, k0.time, k0.scale) == 0)
    return k0.value;
  const Keyframe& k1 = keys[next];
  // The fraction of the way from k0 to k1: exact integers over one division
  // when the times share a scale (as a host's frames do), else in long double.
  double u = 0.0;
  if (k0.scale == scale && k1.scale == scale) {
    u = static_cast<double>(static_cast<long long>(time) - k0.time) /
        static_cast<double>(static_cast<long long>(k1.time) - k0.time);
  } else {
    const long double t = static_cast<long double>(time) / scale;
    const long double t0 = static_cast<long double>(k0.time) / k0.scale;
    const long double t1 = static_cast<long double>(k1.time) / k1.scale;
    u = static_cast<double>((t - t0) / (t1 - t0));
  }
  return k0.value + (k1.value - k0.value) * u;
}

}  // namespace standalone
