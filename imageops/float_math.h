// Single-precision exp, pow, sin and cos that give the same bits on every
// system and processor.
//
// The C libraries' float functions disagree in the last bit: glibc's expf,
// powf, sinf and cosf and MinGW-w64's differ for roughly one argument in a
// thousand (sinf and cosf one in a hundred for angles of a few hundred
// radians), and glibc runs other code on processors with fused multiply-add.
// The effect's results are fixed to the bit, on Windows as on Linux, so it
// computes these four itself: each is evaluated in double precision with
// plain additions, multiplications and divisions (the build forbids fused
// multiply-add) and rounded to float once. The double value lies within a
// few parts in 2^52 of the true one, so the float is the correctly rounded
// result unless the true value lies that close to the midpoint between two
// floats.
//
// Special values follow the C library: NaN in gives NaN, exp overflows to
// +inf and underflows to 0, pow follows the C rules for zeros, infinities,
// negative bases and the base 1 and exponent 0.
#pragma once

namespace float_math {

float exp(float x);
float pow(float x, float y);
// Exact for |x| below 2^20 * pi / 2 (about 1.6 million radians); beyond,
// where the effect never goes, the C library's double sin and cos are used.
float sin(float x);
float cos(float x);

}  // namespace float_math
