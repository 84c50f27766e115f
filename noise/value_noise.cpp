#include "noise/value_noise.h"

#include <algorithm>
#include <cstddef>

#include "noise/twister.h"

namespace {

constexpr A_long kTableSize = 100;
constexpr double kDrawScale = 1.0 / 4294967296.0;  // 2^-32

// The next output of the generator as a double in [0, 1).
double draw(Twister& generator) { return static_cast<double>(generator()) * kDrawScale; }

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

// One cell's value from the generator's next two draws.
float next_cell(Twister& generator, const float* table, A_long table_size, float offset) {
  const float base = static_cast<float>(draw(generator));
  const float position = static_cast<float>(draw(generator) * 100.0 + static_cast<double>(offset));
  const TableTerms blend = table_terms(table, table_size, position);
  float value = base + (blend.low * 0.5f + blend.high * 0.5f);
  if (!(value >= 0.0f)) {
    value = 0.0f;
  } else if (value > 1.0f) {
    value = 1.0f;
  }
  return value;
}

// The generator seeded with `seed`, after it has filled the table.
Twister seeded(std::uint32_t seed, float* table, A_long table_size) {
  Twister generator(seed);
  for (A_long i = 0; i <= table_size; ++i) table[i] = static_cast<float>(draw(generator) * 2.0 - 1.0);
  return generator;
}

}  // namespace

void ValueNoiseField::lay_grid(const HandleMemory& memory, A_long width, A_long height, float cell) {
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
}

PF_Err ValueNoiseField::init(const HandleMemory& memory, A_long width, A_long height, float cell, float offset,
                             std::uint32_t seed) {
  lay_grid(memory, width, height, cell);

  const A_u_longlong cells = static_cast<A_u_longlong>(grid_height) * static_cast<A_u_longlong>(grid_width);
  PF_Err err = obtain(owner, cells * sizeof(float), grid_handle, grid);
  if (err != PF_Err_NONE) return err;
  err = obtain(owner, static_cast<A_u_longlong>(table_size + 1) * sizeof(float), table_handle, table);
  if (err != PF_Err_NONE) return err;

  // The generator belongs to this initialisation alone, so no other draw can
  // come between those of one field.
  Twister generator = seeded(seed, table, table_size);
  float* cell_value = grid;
  for (A_long gy = 0; gy < grid_height; ++gy) {
    for (A_long gx = 0; gx < grid_width; ++gx) *cell_value++ = next_cell(generator, table, table_size, offset);
  }
  return PF_Err_NONE;
}

PF_Err ValueNoiseField::init(const HandleMemory& memory, A_long width, A_long height, float cell, float offset,
                             std::uint32_t seed, const NoisePixels& pixels) {
  lay_grid(memory, width, height, cell);
  const float q = 1.0f / cell_size;  // as the grid's size takes it

  PF_Err err = obtain(owner, static_cast<A_u_longlong>(grid_height) * sizeof(NoiseGridRow), rows_handle, rows);
  if (err != PF_Err_NONE) return err;
  for (A_long gy = 0; gy < grid_height; ++gy) rows[gy] = NoiseGridRow{0, grid_width, -1};

  // The cells a pixel (x, y) reads: Block the one that holds it, Smooth that
  // one and those to its right and below. A row's cells go from the first to
  // the last that any of its pixels reads: the cell of a column grows with
  // the column, so the ends of a span give them.
  A_long last_row = -1;
  for (A_long y = std::max<A_long>(0, pixels.top); y < std::min(height, pixels.bottom); ++y) {
    A_long first = 0;
    A_long end = 0;
    pixels.columns(pixels.context, y, &first, &end);
    first = std::max<A_long>(0, first);
    end = std::min(width, end);
    if (first >= end) continue;
    const A_long cy = static_cast<A_long>(static_cast<float>(y) * q);
    const A_long left = static_cast<A_long>(static_cast<float>(first) * q);
    const A_long right = static_cast<A_long>(static_cast<float>(end - 1) * q) + 1;
    for (A_long gy = cy; gy <= cy + 1; ++gy) {
      rows[gy].first = std::min(rows[gy].first, left);
      rows[gy].last = std::max(rows[gy].last, right);
    }
    last_row = std::max(last_row, cy + 1);
  }
  std::ptrdiff_t cells = 0;
  for (A_long gy = 0; gy < grid_height; ++gy) {
    if (rows[gy].first > rows[gy].last) continue;
    rows[gy].base = cells - rows[gy].first;
    cells += rows[gy].last - rows[gy].first + 1;
  }

  err = obtain(owner, static_cast<A_u_longlong>(cells) * sizeof(float), grid_handle, grid);
  if (err != PF_Err_NONE) return err;
  err = obtain(owner, static_cast<A_u_longlong>(table_size + 1) * sizeof(float), table_handle, table);
  if (err != PF_Err_NONE) return err;

  // Each cell takes two draws in row-major order, read or not: the draws of
  // the cells not kept are skipped, so every kept cell has its value of the
  // whole grid. Nothing is drawn beyond the last row kept.
  Twister generator = seeded(seed, table, table_size);
  unsigned long long skipped = 0;
  for (A_long gy = 0; gy <= last_row; ++gy) {
    const NoiseGridRow& row = rows[gy];
    if (row.first > row.last) {
      skipped += 2ull * static_cast<unsigned long long>(grid_width);
      continue;
    }
    generator.skip(skipped + 2ull * static_cast<unsigned long long>(row.first));
    float* cell_value = grid + (row.base + row.first);
    for (A_long gx = row.first; gx <= row.last; ++gx) *cell_value++ = next_cell(generator, table, table_size, offset);
    skipped = 2ull * static_cast<unsigned long long>(grid_width - 1 - row.last);
  }
  return PF_Err_NONE;
}

float ValueNoiseField::sample(A_long x, A_long y, bool smooth) const {
  const float q = 1.0f / cell_size;
  const float fx = static_cast<float>(x) * q;
  const float fy = static_cast<float>(y) * q;
  const A_long cx = static_cast<A_long>(fx);
  const A_long cy = static_cast<A_long>(fy);
  const std::ptrdiff_t upper_base =
      rows != nullptr ? rows[cy].base : static_cast<std::ptrdiff_t>(cy) * grid_width;
  if (!smooth) return grid[upper_base + cx];

  const float* upper = grid + (upper_base + cx);
  const float* lower = grid + ((rows != nullptr ? rows[cy + 1].base : upper_base + grid_width) + cx);
  const float tx = fx - static_cast<float>(cx);
  const float ty = fy - static_cast<float>(cy);
  const float sx = (3.0f - tx * 2.0f) * (tx * tx);
  const float sy = (3.0f - ty * 2.0f) * (ty * ty);
  const float top_right = (1.0f - sy) * sx * upper[1];
  const float top_left = (1.0f - sx) * (1.0f - sy) * upper[0];
  const float bottom_left = (1.0f - sx) * sy * lower[0];
  const float bottom_right = sy * sx * lower[1];
  return top_right + top_left + bottom_left + bottom_right;
}

float ValueNoiseField::table_lookup(float position) const {
  const TableTerms terms = table_terms(table, table_size, position);
  return terms.low + terms.high;
}

void ValueNoiseField::release() {
  give_back(owner, grid_handle, grid);
  give_back(owner, table_handle, table);
  give_back(owner, rows_handle, rows);
}
