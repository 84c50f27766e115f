#include "noise/value_noise.h"

#include <cstddef>
#include <random>

namespace {

constexpr A_long kTableSize = 100;
constexpr double kDrawScale = 1.0 / 4294967296.0;  // 2^-32

// The next output of the generator as a double in [0, 1).
double draw(std::mt19937& generator) { return static_cast<double>(generator()) * kDrawScale; }

// The two weighted table terms whose sum is the table interpolated at
// `position`.
struct TableTerms {
  float low;   // (1 - w) x table[k]
  float high;  // w x table[k + 1]
};

TableTerms table_terms(const float* table, A_long size, float position) {
  const float span = static_cast<float>(size);
  while (position >= span) position -= span;
  while (position < 0.0f) position += span;
  const A_long k = static_cast<A_long>(position);
  const float u = position - static_cast<float>(k);
  const float w = (u * u) * (3.0f - u * 2.0f);
  // A position just below 0 wraps to exactly `size` (the sum rounds up), so k
  // is then the last entry and w is 0: the entry after it would weigh nothing,
  // and it lies beyond the table.
  const float next = k < size ? table[k + 1] : 0.0f;
  return TableTerms{(1.0f - w) * table[k], w * next};
}

}  // namespace

PF_Err ValueNoiseField::init(const HandleMemory& memory, A_long width, A_long height, float cell, float offset,
                             std::uint32_t seed) {
  owner = memory;
  image_width = width;
  image_height = height;
  cell_size = cell;
  table_size = kTableSize;

  // Two cells beyond the last one a pixel falls in, so the smooth blend
  // always has its right and lower neighbours.
  const float q = 1.0f / cell_size;
  grid_width = static_cast<A_long>(static_cast<float>(width) * q + 3.0f);
  grid_height = static_cast<A_long>(static_cast<float>(height) * q + 3.0f);

  const A_u_longlong cells = static_cast<A_u_longlong>(grid_height) * static_cast<A_u_longlong>(grid_width);
  PF_Err err = obtain(owner, cells * sizeof(float), grid_handle, grid);
  if (err != PF_Err_NONE) return err;
  err = obtain(owner, static_cast<A_u_longlong>(table_size + 1) * sizeof(float), table_handle, table);
  if (err != PF_Err_NONE) return err;

  // The generator belongs to this initialisation alone, so no other draw can
  // come between those of one field.
  std::mt19937 generator(seed);
  for (A_long i = 0; i <= table_size; ++i) table[i] = static_cast<float>(draw(generator) * 2.0 - 1.0);

  float* cell_value = grid;
  for (A_long gy = 0; gy < grid_height; ++gy) {
    for (A_long gx = 0; gx < grid_width; ++gx) {
      const float base = static_cast<float>(draw(generator));
      const float position = static_cast<float>(draw(generator) * 100.0 + static_cast<double>(offset));
      const TableTerms blend = table_terms(table, table_size, position);
      float value = base + (blend.low * 0.5f + blend.high * 0.5f);
      if (!(value >= 0.0f)) {
        value = 0.0f;
      } else if (value > 1.0f) {
        value = 1.0f;
      }
      *cell_value++ = value;
    }
  }
  return PF_Err_NONE;
}

float ValueNoiseField::sample(A_long x, A_long y, bool smooth) const {
  const float q = 1.0f / cell_size;
  const float fx = static_cast<float>(x) * q;
  const float fy = static_cast<float>(y) * q;
  const A_long cx = static_cast<A_long>(fx);
  const A_long cy = static_cast<A_long>(fy);
  const float* upper = grid + static_cast<std::ptrdiff_t>(cy) * grid_width;
  if (!smooth) return upper[cx];

  const float* lower = upper + grid_width;
  const float tx = fx - static_cast<float>(cx);
  const float ty = fy - static_cast<float>(cy);
  const float sx = (3.0f - tx * 2.0f) * (tx * tx);
  const float sy = (3.0f - ty * 2.0f) * (ty * ty);
  const float top_right = (1.0f - sy) * sx * upper[cx + 1];
  const float top_left = (1.0f - sx) * (1.0f - sy) * upper[cx];
  const float bottom_left = (1.0f - sx) * sy * lower[cx];
  const float bottom_right = sy * sx * lower[cx + 1];
  return top_right + top_left + bottom_left + bottom_right;
}

float ValueNoiseField::table_lookup(float position) const {
  const TableTerms terms = table_terms(table, table_size, position);
  return terms.low + terms.high;
}

void ValueNoiseField::release() {
  give_back(owner, grid_handle, grid);
  give_back(owner, table_handle, table);
}
