// Moving pixels between the host's worlds and the float working image.
//
// The load functions write a source pixel's red, green, blue and alpha into
// the working pixel of color_buf that belongs to (x, y); they never touch the
// destination pixel. The store functions write the destination pixel from the
// working pixel of result_buf, with the Brightness Gain applied to the
// colour; they never read the source pixel. Both are the per-pixel functions
// of the host's pixel iteration (host/pixel_iterate.h), take the RenderState
// as its reference value and may run on several host threads at once: each
// call touches only its own working pixel and its own destination pixel.
#pragma once

#include "hostapi/pf_basic.h"

// The pixel depth of a render's worlds: 8, 16 or 32-bit float per channel.
enum class PixelDepth { bits8, bits16, bits_float };

// An 8-bit channel as a float: times the float nearest 1/255.
inline float from_byte(A_u_char v) { return static_cast<float>(v) * 0.003921569f; }
// A 16-bit channel as a float: times 2^-15, exactly.
inline float from_short(A_u_short v) { return static_cast<float>(v) * (1.0f / 32768.0f); }

PF_Err load_pixel_8(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err load_pixel_16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err load_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);

PF_Err store_pixel_8(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err store_pixel_16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err store_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);
