// Value noise on a grid of square cells laid over the working image. Block
// noise is the value of the cell that holds a pixel; smooth noise blends the
// four surrounding cells with smoothstep weights. The seed fixes the random
// values; the offset slides every cell along a shared, smoothly interpolated
// one-dimensional random table.
//
// A field starts empty: only init obtains memory and only release gives it
// back. sample only reads, and may be called from many threads at once.
//
// A field may hold only the cells that some pixels read (init with spans):
// each grid row then keeps the run of cells between the first and the last
// that those pixels read, with the values the whole grid would hold there
// (the generator's draws for the other cells are skipped, not made).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/handle_memory.h"

// The pixels that will be sampled: in each row y from top to bottom - 1, the
// columns first .. end - 1 that columns(context, y, &first, &end) gives
// (none when first >= end).
struct NoisePixels {
  A_long top = 0;
  A_long bottom = 0;
  const void* context = nullptr;
  void (*columns)(const void* context, A_long y, A_long* first, A_long* end) = nullptr;
};

// Where one grid row's cells lie in a field that holds a part of the grid:
// cell gx of the row, for gx in first .. last, is grid[base + gx].
struct NoiseGridRow {
  std::ptrdiff_t base;
  A_long first;
  A_long last;  // below first: the row holds no cell
};

struct ValueNoiseField {
  HandleMemory owner;            // where the field's memory comes from
  float* grid = nullptr;         // grid_height rows of grid_width cell values in [0, 1]
  A_long grid_width = 0;
  A_long grid_height = 0;
  A_long image_width = 0;
  A_long image_height = 0;
  A_long table_size = 0;         // always 100 once initialised
  float* table = nullptr;        // table_size + 1 values in [-1, 1]
  PF_Handle grid_handle = nullptr;
  PF_Handle table_handle = nullptr;
  float cell_size = 0.0f;        // edge of a cell in pixels
  // Null: the grid is whole, cell (gx, gy) at gy x grid_width + gx. Else
  // grid_height entries that place each row's cells.
  NoiseGridRow* rows = nullptr;
  PF_Handle rows_handle = nullptr;

  // Fills the grid for an image of width x height pixels. Returns 0, or
  // PF_Err_OUT_OF_MEMORY with the handles obtained so far recorded; they stay
  // recorded also when a memory call raises, so release() gives them back in
  // every case. Each call draws from a generator of its own, seeded here.
  PF_Err init(const HandleMemory& memory, A_long width, A_long height, float cell, float offset,
              std::uint32_t seed);
  // The same, but only the cells that sample() reads for `pixels`; sample()
  // is then valid for those pixels alone.
  PF_Err init(const HandleMemory& memory, A_long width, A_long height, float cell, float offset,
              std::uint32_t seed, const NoisePixels& pixels);
  // Noise value of working pixel (x, y); smooth blends four cells.
  float sample(A_long x, A_long y, bool smooth) const;
  // The table interpolated at `position` (table units, wrapped into range).
  float table_lookup(float position) const;
  // Gives back whatever init obtained; safe to call on an empty field.
  void release();

 private:
  // The sizes of an image's field and of its whole grid; obtains nothing.
  void lay_grid(const HandleMemory& memory, A_long width, A_long height, float cell);
};
