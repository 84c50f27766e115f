// Value noise on a grid of square cells laid over the working image. Block
// noise is the value of the cell that holds a pixel; smooth noise blends the
// four surrounding cells with smoothstep weights. The seed fixes the random
// values; the offset slides every cell along a shared, smoothly interpolated
// one-dimensional random table.
//
// A field starts empty: only init obtains memory and only release gives it
// back. sample only reads, and may be called from many threads at once.
#pragma once

#include <cstdint>

#include "host/handle_memory.h"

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

  // Fills the grid for an image of width x height pixels. Returns 0, or
  // PF_Err_OUT_OF_MEMORY with the handles obtained so far recorded; they stay
  // recorded also when a memory call raises, so release() gives them back in
  // every case. Each call draws from a generator of its own, seeded here.
  PF_Err init(const HandleMemory& memory, A_long width, A_long height, float cell, float offset,
              std::uint32_t seed);
  // Noise value of working pixel (x, y); smooth blends four cells.
  float sample(A_long x, A_long y, bool smooth) const;
  // The table interpolated at `position` (table units, wrapped into range).
  float table_lookup(float position) const;
  // Gives back whatever init obtained; safe to call on an empty field.
  void release();
};
