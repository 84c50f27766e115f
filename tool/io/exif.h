// The EXIF orientation of a picture: how the stored rows are turned or
// mirrored from the picture as viewers show it. Read from the TIFF-shaped
// block that JPEG (APP1 "Exif"), PNG (eXIf) keep, and written into one.
#pragma once

#include <cstddef>
#include <vector>

#include "standalone/world.h"

namespace tool {

// The Orientation (tag 274) of the first directory of an EXIF block (its
// TIFF header first, either byte order): 1 to 8, or 0 when the block has
// none or is malformed (nothing is read beyond its `size` bytes).
int exif_orientation(const unsigned char* block, std::size_t size);

// The smallest EXIF block that holds an orientation (1 to 8): a PNG eXIf.
std::vector<unsigned char> exif_block(int orientation);

// Whether an orientation swaps the picture's width and height (5 to 8).
inline bool swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The world as viewers show a picture stored with this orientation:
// turned and mirrored, every pixel kept. 1 (or another value): as it is.
standalone::World upright(standalone::World stored, int orientation);

// How an orientation is shown in messages: "turned 90 degrees clockwise".
const char* orientation_text(int orientation);

}  // namespace tool
