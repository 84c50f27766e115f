#include "imageops/float_math.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace float_math {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ln 2 in two parts: the high part has 32 significant bits, so k * hi is exact
// for every |k| below 2^21.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;

// The double result rounded to float; values at or beyond the midpoint
// between FLT_MAX and 2^128 become infinity (as rounding would).
float to_float(double v) {
  constexpr double kOverflow = 0x1.ffffffp127;
  if (v >= kOverflow) return kInfinity;
  if (v <= -kOverflow) return -kInfinity;
  return static_cast<float>(v);
}

// 1 / n!, exact to the last bit of a double (n! itself is exact up to 22!).
constexpr double inv_factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return 1.0 / f;
}

// e^t for t in [-160, 160]: t = k ln 2 + r with |r| <= ln 2 / 2, and the
// Taylor series of e^r to the 14th power (the rest is below 2^-56).
double exp_reduced(double t) {
  const double k = std::nearbyint(t * kInvLn2);
  const double r = (t - k * kLn2Hi) - k * kLn2Lo;
  double p = inv_factorial(14);
  for (int n = 13; n >= 0; --n) p = p * r + inv_factorial(n);
  return std::ldexp(p, static_cast<int>(k));
}

// e^t rounded to float: beyond these bounds the float is 0 or infinity.
float exp_to_float(double t) {
  if (t > 89.0) return kInfinity;
  if (t < -110.0) return 0.0f;
  return to_float(exp_reduced(t));
}

// ln x for finite x > 0: x = m 2^e with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.172, summed to s^25.
double log_positive(double x) {
  int e = 0;
  double m = std::frexp(x, &e);
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    e -= 1;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double sum = 1.0 / 25;
  for (int n = 23; n >= 1; n -= 2) sum = sum * s2 + 1.0 / n;
  const double log_m = 2.0 * s * sum;
  return static_cast<double>(e) * kLn2Hi + (static_cast<double>(e) * kLn2Lo + log_m);
}

// pi / 2 in three parts of 33 significant bits: k times each of the first two
// is exact for |k| below 2^20.
constexpr double kPio2Part1 = 1.57079632673412561417e+00;
constexpr double kPio2Part2 = 6.07710050650619224932e-11;
constexpr double kPio2Part3 = 2.02226624871116645580e-21;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kReductionLimit = 1647099.0;  // 2^20 * pi / 2, rounded down

// sin r and cos r for |r| <= pi / 4: the Taylor series to the 17th and the
// 18th power (the rest is below 2^-62), summed from the smallest term.
double sin_small(double r) {
  if (r == 0.0) return r;  // +0 or -0, as given
  const double r2 = r * r;
  double p = inv_factorial(17);
  for (int n = 15; n >= 3; n -= 2) p = p * r2 + ((n / 2) % 2 == 1 ? -inv_factorial(n) : inv_factorial(n));
  return r + r * r2 * p;  // r - r^3/3! + r^5/5! - ...
}
double cos_small(double r) {
  const double r2 = r * r;
  double p = -inv_factorial(18);
  for (int n = 16; n >= 4; n -= 2) p = p * r2 + ((n / 2) % 2 == 1 ? -inv_factorial(n) : inv_factorial(n));
  return 1.0 - 0.5 * r2 + r2 * r2 * p;  // 1 - r^2/2! + r^4/4! - ...
}

// x = k pi/2 + r with |r| <= pi/4 (about): the quarter turn k mod 4 and r.
struct Reduced {
  int quarter;
  double r;
};
Reduced reduce(double x) {
  if (std::fabs(x) <= 0.78539816339744830962) return {0, x};
  const double k = std::nearbyint(x * kTwoOverPi);
  const double r = ((x - k * kPio2Part1) - k * kPio2Part2) - k * kPio2Part3;
  return {static_cast<int>(static_cast<long long>(k) & 3), r};
}

// sin(x + quarters * pi / 2): the sine for 0 quarters, the cosine for 1.
float sin_quarters_on(float x, int quarters) {
  if (!std::isfinite(x)) return x - x;
  const double xd = static_cast<double>(x);
  if (std::fabs(xd) > kReductionLimit) return static_cast<float>(quarters == 0 ? std::sin(xd) : std::cos(xd));
  const Reduced a = reduce(xd);
  switch ((a.quarter + quarters) & 3) {
    case 0:
      return static_cast<float>(sin_small(a.r));
    case 1:
      return static_cast<float>(cos_small(a.r));
    case 2:
      return static_cast<float>(-sin_small(a.r));
    default:
      return static_cast<float>(-cos_small(a.r));
  }
}

}  // namespace

float exp(float x) {
  if (std::isnan(x)) return x;
  return exp_to_float(static_cast<double>(x));
}

float pow(float x, float y) {
  if (y == 0.0f || x == 1.0f) return 1.0f;
  if (std::isnan(x) || std::isnan(y)) return kNaN;
  const bool y_integer = std::isfinite(y) && std::nearbyint(y) == y;
  const bool y_odd = y_integer && std::fabs(y) < 0x1p24f && (static_cast<long long>(y) & 1) != 0;
  if (x < 0.0f) {
    // Only |x| counts for an infinite exponent; otherwise the exponent must be
    // an integer (except for x = -inf), whose parity gives the sign.
    if (std::isinf(y)) return pow(-x, y);
    if (!std::isinf(x) && !y_integer) return kNaN;
    const float magnitude = pow(-x, y);
    return y_odd ? -magnitude : magnitude;
  }
  if (x == 0.0f) {
    // x is +0 or -0 (-0 with an odd integer exponent keeps its sign).
    const float zero_result = y > 0.0f ? 0.0f : kInfinity;
    return std::signbit(x) && y_odd ? -zero_result : zero_result;
  }
  if (std::isinf(x)) return y > 0.0f ? kInfinity : 0.0f;
  if (std::isinf(y)) return (x < 1.0f) == (y > 0.0f) ? 0.0f : kInfinity;
  return exp_to_float(static_cast<double>(y) * log_positive(static_cast<double>(x)));
}

float sin(float x) { return sin_quarters_on(x, 0); }

float cos(float x) { return sin_quarters_on(x, 1); }

}  // namespace float_math
