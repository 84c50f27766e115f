// The system-independent float exp, pow, sin and cos: special values as the C
// library gives them, and sweeps over the arguments the effect uses (and
// beyond) within one unit in the last place of the C library's double
// function rounded to float. With VYT_DIGEST_DIR set the sweeps' results are
// written as digests, so two builds can be shown to agree bit for bit.
#include "imageops/float_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/digests.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Distance in units in the last place between two finite floats of any sign.
std::int64_t ulps(float a, float b) {
  auto ordered = [](float f) {
    const std::int64_t u = bits(f);
    return (u & 0x80000000) != 0 ? -(u & 0x7FFFFFFF) : u;
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

TEST(FloatMath, SpecialValuesFollowTheCLibrary) {
  struct Case {
    const char* what;
    float got;
    float expected;  // compared bit for bit (NaN: any NaN)
  };
  const Case cases[] = {
      {"exp 0", float_math::exp(0.0f), 1.0f},
      {"exp -0", float_math::exp(-0.0f), 1.0f},
      {"exp -inf", float_math::exp(-kInf), 0.0f},
      {"exp +inf", float_math::exp(kInf), kInf},
      {"exp overflow", float_math::exp(88.8f), kInf},
      {"exp largest finite", float_math::exp(88.72283f), 3.40279851e38f},
      {"exp underflow", float_math::exp(-104.0f), 0.0f},
      {"exp smallest subnormal", float_math::exp(-103.5f), std::numeric_limits<float>::denorm_min()},
      {"exp NaN", float_math::exp(kNaN), kNaN},
      {"pow x^0", float_math::pow(0.3f, 0.0f), 1.0f},
      {"pow NaN^0", float_math::pow(kNaN, 0.0f), 1.0f},
      {"pow 1^NaN", float_math::pow(1.0f, kNaN), 1.0f},
      {"pow 1^inf", float_math::pow(1.0f, kInf), 1.0f},
      {"pow NaN", float_math::pow(kNaN, 2.0f), kNaN},
      {"pow x^1", float_math::pow(0.37f, 1.0f), 0.37f},
      {"pow 0^y", float_math::pow(0.0f, 0.5f), 0.0f},
      {"pow 0^-y", float_math::pow(0.0f, -0.5f), kInf},
      {"pow -0^3", float_math::pow(-0.0f, 3.0f), -0.0f},
      {"pow -0^-3", float_math::pow(-0.0f, -3.0f), -kInf},
      {"pow -0^2", float_math::pow(-0.0f, 2.0f), 0.0f},
      {"pow -2^3", float_math::pow(-2.0f, 3.0f), -8.0f},
      {"pow -2^2", float_math::pow(-2.0f, 2.0f), 4.0f},
      {"pow -2^0.5", float_math::pow(-2.0f, 0.5f), kNaN},
      {"pow -1^inf", float_math::pow(-1.0f, kInf), 1.0f},
      {"pow 0.5^inf", float_math::pow(0.5f, kInf), 0.0f},
      {"pow 0.5^-inf", float_math::pow(0.5f, -kInf), kInf},
      {"pow 2^inf", float_math::pow(2.0f, kInf), kInf},
      {"pow 2^-inf", float_math::pow(2.0f, -kInf), 0.0f},
      {"pow inf^0.5", float_math::pow(kInf, 0.5f), kInf},
      {"pow inf^-0.5", float_math::pow(kInf, -0.5f), 0.0f},
      {"pow -inf^3", float_math::pow(-kInf, 3.0f), -kInf},
      {"pow -inf^0.5", float_math::pow(-kInf, 0.5f), kInf},
      {"pow -inf^-3", float_math::pow(-kInf, -3.0f), -0.0f},
      {"pow 2^10", float_math::pow(2.0f, 10.0f), 1024.0f},
      {"pow 4^0.5", float_math::pow(4.0f, 0.5f), 2.0f},
      {"pow overflow", float_math::pow(10.0f, 39.0f), kInf},
      {"pow underflow", float_math::pow(10.0f, -46.0f), 0.0f},
      {"sin 0", float_math::sin(0.0f), 0.0f},
      {"sin -0", float_math::sin(-0.0f), -0.0f},
      {"sin tiny", float_math::sin(1e-20f), 1e-20f},
      {"sin inf", float_math::sin(kInf), kNaN},
      {"sin NaN", float_math::sin(kNaN), kNaN},
      {"cos 0", float_math::cos(0.0f), 1.0f},
      {"cos -0", float_math::cos(-0.0f), 1.0f},
      {"cos -inf", float_math::cos(-kInf), kNaN},
  };
  for (const Case& c : cases) {
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(c.got)) << c.what << ": " << c.got;
    } else {
      EXPECT_EQ(bits(c.got), bits(c.expected)) << c.what << ": " << c.got << ", expected " << c.expected;
    }
  }
}

// Every function over ranges of arguments: the falloff's exponents (0 down
// to -4.5 and beyond), the size factor's ratios and exponents (0 to 1), the
// turn's angles (a few hundred radians either way) and wider ranges.
TEST(FloatMath, SweepsAgreeWithTheDoubleLibraryWithinOneUnit) {
  struct Sweep {
    const char* name;
    float lo, hi;   // first argument
    float lo2, hi2;  // second argument (pow only)
    std::function<float(float, float)> ours;
    std::function<double(double, double)> library;
  };
  const Sweep sweeps[] = {
      {"exp falloff", -5.0f, 0.0f, 0, 0, [](float x, float) { return float_math::exp(x); },
       [](double x, double) { return std::exp(x); }},
      {"exp wide", -103.0f, 88.0f, 0, 0, [](float x, float) { return float_math::exp(x); },
       [](double x, double) { return std::exp(x); }},
      {"pow size factor", 0.0f, 1.0f, 0.0f, 1.0f, [](float x, float y) { return float_math::pow(x, y); },
       [](double x, double y) { return std::pow(x, y); }},
      {"pow wide", 1e-3f, 1e3f, -12.0f, 12.0f, [](float x, float y) { return float_math::pow(x, y); },
       [](double x, double y) { return std::pow(x, y); }},
      {"sin turn", -575.0f, 575.0f, 0, 0, [](float x, float) { return float_math::sin(x); },
       [](double x, double) { return std::sin(x); }},
      {"cos turn", -575.0f, 575.0f, 0, 0, [](float x, float) { return float_math::cos(x); },
       [](double x, double) { return std::cos(x); }},
      {"sin wide", -1.5e6f, 1.5e6f, 0, 0, [](float x, float) { return float_math::sin(x); },
       [](double x, double) { return std::sin(x); }},
      {"cos wide", -1.5e6f, 1.5e6f, 0, 0, [](float x, float) { return float_math::cos(x); },
       [](double x, double) { return std::cos(x); }},
  };
  constexpr int kSteps = 200003;  // a prime, so the two arguments of pow do not move in step
  vyt_test::DigestFile digests("float_math");
  for (const Sweep& s : sweeps) {
    std::uint64_t digest = vyt_test::kFnvOffset;
    int reported = 0;
    for (int i = 0; i <= kSteps; ++i) {
      const float t = static_cast<float>(i) / kSteps;
      const float u = static_cast<float>((static_cast<long long>(i) * 7919) % (kSteps + 1)) / kSteps;
      const float x = s.lo + (s.hi - s.lo) * t;
      const float y = s.lo2 + (s.hi2 - s.lo2) * u;
      const float got = s.ours(x, y);
      const float expected = static_cast<float>(s.library(x, y));
      digest = vyt_test::fnv1a(digest, &got, sizeof got);
      if (ulps(got, expected) > 1 && reported++ < 5) {
        ADD_FAILURE() << s.name << "(" << x << ", " << y << ") = " << got << ", the library gives " << expected;
      }
    }
    digests.add(s.name, digest);
  }
}

}  // namespace
