#include "imageops/falloff.h"

#include "imageops/float_math.h"

void build_falloff_table(float* table, A_long n) {
  if (n <= 0) return;
  // The last entry sits near three standard deviations.
  const float sigma = static_cast<float>(n) * 0.33333334f;
  // 2 sigma^2 is formed in single precision; the small guard is added in double.
  const float denominator = static_cast<float>(static_cast<double>((sigma * sigma) * 2.0f) + 0.00001);
  const float q = 1.0f / denominator;
  for (A_long i = 0; i < n; ++i) {
    // i * i stays below 2^24 for every table capacity, so its conversion is exact.
    table[i] = float_math::exp(static_cast<float>(-(i * i)) * q);
  }
}
