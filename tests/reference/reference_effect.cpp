// The directional blur written out once more, plainly, for the cross-check:
// see reference_effect.h. Buffers are std::vectors; nothing runs in parallel.
#include "tests/reference/reference_effect.h"

#include <math.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "imageops/float_math.h"

namespace vyt_ref {
namespace {

constexpr float kByteScale = 0.003921569f;      // nearest float to 1/255
constexpr float kShortScale = 1.0f / 32768.0f;  // exactly 2^-15
constexpr float kPercent = 0.01f;
// An offset of 360 whole units becomes 10, which ValueNoise uses as a shift of ten entries in its
// value table.
constexpr float kOffsetScale = 0.027777778f;    // 1/36
constexpr float kDegreeScale = 0.0055555557f;   // 1/180

// The mode picks the source of the per-pixel length multiplier in blur_row. With kNoiseNone that
// multiplier stays 1.
enum NoiseMode { kNoiseNone = 1, kNoiseLayer = 2, kNoiseGenerated = 3 };

// The whole part of a 16.16 value: its upper 16 bits, that is rounded down.
int whole(PF_Fixed f) { return static_cast<int>(f >> 16); }

// The settings in working units.
struct Settings {
  float angle_rad = 0;
  float brightness_gain = 0;
  // Exponent applied to a shape's relative area in size_factor. 0 gives shapes of different areas
  // the same reach.
  float size_variation = 0;
  int front_length = 0;
  int front_fade_length = 0;
  // Strength of the narrowing towards a shape's top and bottom rows, see taper. 0 keeps the full
  // length, 1 brings it to nothing at the bottom row.
  float front_sharp_tail = 0;
  int back_length = 0;
  int back_fade_length = 0;
  float back_sharp_tail = 0;
  // Share of the smear length that the noise controls. The remaining 1 - noise_variation is kept
  // whatever the noise value is.
  float noise_variation = 0;
  int noise_type = 1;
  int noise_mode = kNoiseNone;
  bool smooth_noise = true;
  int seed = 1;
  float noise_offset = 0;
  // Side of one noise cell in working pixels. ValueNoise::init divides by it, so it has to be
  // above 0 when generated noise is used.
  float thickness = 0;
  float downsample = 1;
};

// Lengths, fades and thickness leave here in full-resolution pixels, and apply_downsample must
// still scale them. Fixed-point controls lose their fraction through whole, so 12.9 counts as 12
// and -0.5 as -1.
Settings convert(const Controls& c) {
  Settings s;
  const float degrees = static_cast<float>(whole(c.angle));
  // The 90 degrees are added before the conversion, so an angle of 0 gives 90 / 180 * pi, about
  // 1.5708. The last product is formed in double and narrowed once.
  s.angle_rad = static_cast<float>(static_cast<double>((degrees + 90.0f) * kDegreeScale) * 3.14159265);
  s.brightness_gain = static_cast<float>(c.brightness_gain);
  s.size_variation = static_cast<float>(whole(c.size_variation)) * kPercent;
  s.front_length = c.front_strength;
  s.front_fade_length = c.front_fade;
  s.front_sharp_tail = static_cast<float>(whole(c.front_sharp_tail)) * kPercent;
  s.back_length = c.back_strength;
  s.back_fade_length = c.back_fade;
  s.back_sharp_tail = static_cast<float>(whole(c.back_sharp_tail)) * kPercent;
  s.noise_variation = static_cast<float>(whole(c.noise_variation)) * kPercent;
  s.noise_type = c.noise_type;
  // Only type 1 interpolates between noise cells. The other generated types read a single cell and
  // show flat blocks.
  s.smooth_noise = c.noise_type == 1;
  // A variation of 0 or less switches noise off whatever the type is, so neither the layer nor the
  // random grid is prepared.
  if (!(s.noise_variation > 0.0f)) {
    s.noise_mode = kNoiseNone;
  } else if (s.noise_type == 3) {
    s.noise_mode = kNoiseLayer;
  } else {
    s.noise_mode = kNoiseGenerated;
  }
  s.seed = c.seed;
  s.noise_offset = static_cast<float>(whole(c.offset)) * kOffsetScale;
  s.thickness = static_cast<float>(c.thickness);
  return s;
}

float downsample_factor(const PF_RationalScale& r) {
  return static_cast<float>(r.num) / static_cast<float>(r.den);
}

// Call this once, after convert, since a second call would scale again. The four lengths are cut
// towards zero, so 25 at half resolution becomes 12 and 1 becomes 0, while thickness keeps its
// fraction. The horizontal factor serves for both axes.
void apply_downsample(const Frame& frame, Settings& s) {
  s.downsample = downsample_factor(frame.downsample_x);
  s.front_length = static_cast<int>(static_cast<float>(s.front_length) * s.downsample);
  s.front_fade_length = static_cast<int>(static_cast<float>(s.front_fade_length) * s.downsample);
  s.back_length = static_cast<int>(static_cast<float>(s.back_length) * s.downsample);
  s.back_fade_length = static_cast<int>(static_cast<float>(s.back_fade_length) * s.downsample);
  s.thickness = s.thickness * s.downsample;
}

// ---- Host pixels ----------------------------------------------------------

const std::uint8_t* pixel_address(const PF_EffectWorld& w, int depth, int x, int y) {
  // Bytes per pixel: four channels of 1, 2 or 4 bytes. Any depth other than 8 or 16 is treated as
  // float. Rows are stepped by rowbytes, which may include padding.
  const int size = depth == 8 ? 4 : depth == 16 ? 8 : 16;
  return reinterpret_cast<const std::uint8_t*>(w.data) + static_cast<std::size_t>(y) * w.rowbytes +
         static_cast<std::size_t>(x) * size;
}

// The four channels, alpha first as the host stores them, scaled to floats.
void read_argb(const PF_EffectWorld& w, int depth, int x, int y, float argb[4]) {
  const std::uint8_t* p = pixel_address(w, depth, x, y);
  if (depth == 8) {
    PF_Pixel px;
    // Copying through memcpy avoids relying on the alignment of the host buffer or on reading
    // bytes through another type.
    std::memcpy(&px, p, sizeof px);
    argb[0] = static_cast<float>(px.alpha) * kByteScale;
    argb[1] = static_cast<float>(px.red) * kByteScale;
    argb[2] = static_cast<float>(px.green) * kByteScale;
    argb[3] = static_cast<float>(px.blue) * kByteScale;
  } else if (depth == 16) {
    PF_Pixel16 px;
    std::memcpy(&px, p, sizeof px);
    argb[0] = static_cast<float>(px.alpha) * kShortScale;
    argb[1] = static_cast<float>(px.red) * kShortScale;
    argb[2] = static_cast<float>(px.green) * kShortScale;
    argb[3] = static_cast<float>(px.blue) * kShortScale;
  } else {
    PF_PixelFloat px;
    std::memcpy(&px, p, sizeof px);
    argb[0] = px.alpha;
    argb[1] = px.red;
    argb[2] = px.green;
    argb[3] = px.blue;
  }
}

void copy_pixels(const PF_EffectWorld& src, int depth, PF_EffectWorld& dst) {
  const int size = depth == 8 ? 4 : depth == 16 ? 8 : 16;
  // Rows are copied one at a time because the two worlds may have different rowbytes. The
  // destination must be at least as wide and as high as the source.
  for (int y = 0; y < src.height; ++y) {
    std::memcpy(const_cast<std::uint8_t*>(pixel_address(dst, depth, 0, y)), pixel_address(src, depth, 0, y),
                static_cast<std::size_t>(src.width) * size);
  }
}

// Writes working red, green, blue, alpha with the brightness gain.
void store_pixel(PF_EffectWorld& w, int depth, int x, int y, const float* rgba, float gain) {
  float c[3];
  for (int i = 0; i < 3; ++i) {
    const float v = gain * rgba[i];
    // The gain can push a colour above 1, so it is capped here at each depth, float included. The
    // comparison is false for a NaN, which therefore becomes 1. Alpha gets neither the gain nor
    // the cap.
    c[i] = v < 1.0f ? v : 1.0f;
  }
  const float alpha = rgba[3];
  std::uint8_t* p = const_cast<std::uint8_t*>(pixel_address(w, depth, x, y));
  if (depth == 8) {
    PF_Pixel px;
    // The conversion cuts off the fraction and does not round: 0.5 * 255 = 127.5 is stored as 127.
    px.red = static_cast<A_u_char>(static_cast<int>(c[0] * 255.0f));
    px.green = static_cast<A_u_char>(static_cast<int>(c[1] * 255.0f));
    px.blue = static_cast<A_u_char>(static_cast<int>(c[2] * 255.0f));
    px.alpha = static_cast<A_u_char>(static_cast<int>(alpha * 255.0f));
    std::memcpy(p, &px, sizeof px);
  } else if (depth == 16) {
    PF_Pixel16 px;
    px.red = static_cast<A_u_short>(static_cast<int>(c[0] * 32768.0f));
    px.green = static_cast<A_u_short>(static_cast<int>(c[1] * 32768.0f));
    px.blue = static_cast<A_u_short>(static_cast<int>(c[2] * 32768.0f));
    px.alpha = static_cast<A_u_short>(static_cast<int>(alpha * 32768.0f));
    std::memcpy(p, &px, sizeof px);
  } else {
    PF_PixelFloat px;
    px.red = c[0];
    px.green = c[1];
    px.blue = c[2];
    px.alpha = alpha;
    std::memcpy(p, &px, sizeof px);
  }
}

// ---- Falloff tables ---------------------------------------------------------

void build_falloff(std::vector<float>& table, int n) {
  // A length of 0 or less leaves the table as it was. Otherwise the table must already hold at
  // least n entries, as the writes below are not bounds-checked.
  if (n <= 0) return;
  // Sigma is a third of the length, so the Gaussian has nearly died out at the last entry. For n =
  // 30, sigma is 10 and the divisor about 200: entry 0 is 1, entry 10 about 0.61 and entry 29
  // about 0.015.
  const float sigma = static_cast<float>(n) * 0.33333334f;
  const float two_sigma_sq = (sigma * sigma) * 2.0f;
  const float d = static_cast<float>(static_cast<double>(two_sigma_sq) + 0.00001);
  const float q = 1.0f / d;
  for (int i = 0; i < n; ++i) {
    const int sq = i * i;
    table[static_cast<std::size_t>(i)] = float_math::exp(static_cast<float>(-sq) * q);
  }
}

// ---- Value noise ------------------------------------------------------------

struct ValueNoise {
  // Row-major cell values, clamped to 0..1 by init.
  std::vector<float> grid;
  // Random values from -1 to 1. The entry at 100 exists so that interpolation from entry 99 has a
  // right-hand neighbour.
  std::vector<float> table;  // 101 entries
  int grid_width = 0;
  int grid_height = 0;
  float cell_size = 1;

  float cell(int gx, int gy) const {
    // The at() check covers only the combined index. A gx beyond grid_width would silently read
    // from the next row, so callers have to keep gx in range.
    return grid.at(static_cast<std::size_t>(gy) * static_cast<std::size_t>(grid_width) + static_cast<std::size_t>(gx));
  }

  // Returns r1 + 0.5 * interpolated table value at p, with each weighted
  // term halved before the sum.
  float half_lookup(float p) const {
    while (p >= 100.0f) p -= 100.0f;
    while (p < 0.0f) p += 100.0f;
    // The result is only the halved interpolation, within -0.5..0.5, and init adds r1 itself. For
    // p = 12.5, k is 12, u is 0.5 and w is 0.5, giving 0.25 * table[12] + 0.25 * table[13].
    const int k = static_cast<int>(p);
    // Adding 100 to a tiny negative such as -0.000001 rounds to 100 in float, and the code below
    // would then read entry 101, past the end.
    if (k >= 100) return table[100] * 0.5f;  // a position that wraps onto 100 exactly
    const float u = p - static_cast<float>(k);
    const float w = (u * u) * (3.0f - u * 2.0f);
    const float lo = ((1.0f - w) * table[static_cast<std::size_t>(k)]) * 0.5f;
    const float hi = (w * table[static_cast<std::size_t>(k) + 1]) * 0.5f;
    return lo + hi;
  }

  // Builds the value table first and then the grid, from one generator. The order of the draws is
  // part of the result: table entries, then two draws per cell, row by row. Moving or adding a
  // draw changes the pattern for a given seed.
  void init(int width, int height, float cell, float offset, int seed) {
    cell_size = cell;
    const float q = 1.0f / cell;
    // The extra 3 leaves room for the right and lower neighbours that sample reads. A width of 100
    // with cells of 10 gives 13 columns, while x = 99 needs only columns 9 and 10.
    grid_width = static_cast<int>(static_cast<float>(width) * q + 3.0f);
    grid_height = static_cast<int>(static_cast<float>(height) * q + 3.0f);
    std::mt19937 gen(static_cast<std::uint32_t>(seed));
    // Scales a 32-bit draw by 2^-32, giving a double from 0 up to but not including 1.
    auto draw = [&gen]() { return static_cast<double>(gen()) * (1.0 / 4294967296.0); };
    table.assign(101, 0.0f);
    for (int i = 0; i <= 100; ++i) table[static_cast<std::size_t>(i)] = static_cast<float>(draw() * 2.0 - 1.0);
    grid.assign(static_cast<std::size_t>(grid_width) * static_cast<std::size_t>(grid_height), 0.0f);
    for (int gy = 0; gy < grid_height; ++gy) {
      for (int gx = 0; gx < grid_width; ++gx) {
        // The two draws are separate statements so that their order is fixed. Within one
        // expression the language could evaluate them in either order.
        const float r1 = static_cast<float>(draw());
        const double r2 = draw();
        // The offset moves only the lookup position and uses no draws, so changing it alters the
        // cell values gradually while the random numbers stay the same.
        const float p = static_cast<float>(r2 * 100.0 + static_cast<double>(offset));
        float v = r1 + half_lookup(p);
        // The sum can range from -0.5 to 1.5 and is clamped to 0..1. The negated test also turns a
        // NaN into 0.
        if (!(v >= 0.0f)) v = 0.0f;
        if (v > 1.0f) v = 1.0f;
        grid[static_cast<std::size_t>(gy) * static_cast<std::size_t>(grid_width) + static_cast<std::size_t>(gx)] = v;
      }
    }
  }

  // Expects x and y inside the area given to init. With cells of 10, x = 25 falls at 2.5: cx is 2,
  // tx is 0.5, and the eased weight sx is also 0.5. The easing flattens the slope at cell borders,
  // so they do not show as creases.
  float sample(int x, int y, bool smooth) const {
    const float q = 1.0f / cell_size;
    const float fx = static_cast<float>(x) * q;
    const float fy = static_cast<float>(y) * q;
    const int cx = static_cast<int>(fx);
    const int cy = static_cast<int>(fy);
    if (!smooth) return cell(cx, cy);
    const float tx = fx - static_cast<float>(cx);
    const float ty = fy - static_cast<float>(cy);
    const float sx = (3.0f - tx * 2.0f) * (tx * tx);
    const float sy = (3.0f - ty * 2.0f) * (ty * ty);
    const float top_right = (1.0f - sy) * sx * cell(cx + 1, cy);
    const float top_left = (1.0f - sx) * (1.0f - sy) * cell(cx, cy);
    const float bottom_left = (1.0f - sx) * sy * cell(cx, cy + 1);
    const float bottom_right = sy * sx * cell(cx + 1, cy + 1);
    // Float addition is not associative, so regrouping these terms can change the last bits of the
    // result.
    return ((top_right + top_left) + bottom_left) + bottom_right;
  }
};

// ---- Rotation -----------------------------------------------------------------

// Source position of destination pixel (x, y); false when it is not sampled.
bool source_position(int x, int y, int width, int height, float c, float s, int* x0, int* y0, float* fx,
                     float* fy) {
  // Destination pixels are mapped back to the source, so a rotated image gets no holes. The centre
  // is the integer half of the size, the same point that render_reference uses to place the input.
  const int cx = width / 2;
  const int cy = height / 2;
  const float dx = static_cast<float>(x - cx);
  const float dy = static_cast<float>(y - cy);
  const float sx = (dx * c - dy * s) + static_cast<float>(cx);
  const float sy = (dx * s + dy * c) + static_cast<float>(cy);
  // This test comes before the casts because converting a float outside the int range is
  // undefined. A NaN fails it too.
  if (!(sx > -2.0f && sx < static_cast<float>(width) + 2.0f && sy > -2.0f && sy < static_cast<float>(height) + 2.0f)) {
    return false;
  }
  *x0 = static_cast<int>(sx);
  *y0 = static_cast<int>(sy);
  // Keeps x0 within 1..width - 2, and y0 likewise, so the neighbours at +1 exist. It also drops
  // positions between -1 and 0, which the cast would have cut to 0. The fractions are written only
  // on success.
  if (!(*x0 > 0 && *x0 < width - 1 && *y0 > 0 && *y0 < height - 1)) return false;
  *fx = sx - static_cast<float>(*x0);
  *fy = sy - static_cast<float>(*y0);
  return true;
}

// Bilinear rotation with colours weighted by alpha. Pixels without a source position are skipped
// and keep what dst held, so dst must arrive zero-filled, and it must not be src.
void rotate_rgba(const std::vector<float>& src, std::vector<float>& dst, int width, int height, float angle) {
  const float c = float_math::cos(angle);
  const float s = float_math::sin(angle);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int x0, y0;
      float fx, fy;
      if (!source_position(x, y, width, height, c, s, &x0, &y0, &fx, &fy)) continue;
      const std::size_t p00 = (static_cast<std::size_t>(y0) * width + x0) * 4;
      const std::size_t p10 = p00 + 4;
      const std::size_t p01 = (static_cast<std::size_t>(y0 + 1) * width + x0) * 4;
      const std::size_t p11 = p01 + 4;
      float w00 = (1.0f - fx) * (1.0f - fy);
      float w10 = fx * (1.0f - fy);
      float w01 = (1.0f - fx) * fy;
      float w11 = fx * fy;
      // Weighting by alpha keeps the colour of transparent neighbours out. Halfway between opaque
      // red and transparent black, e is 0.5 and the red weight is scaled back to 1, so the result
      // is pure red at alpha 0.5.
      w00 = w00 * src[p00 + 3];
      w10 = w10 * src[p10 + 3];
      w01 = w01 * src[p01 + 3];
      w11 = w11 * src[p11 + 3];
      const float e = ((w10 + w00) + w01) + w11;
      const std::size_t d = (static_cast<std::size_t>(y) * width + x) * 4;
      dst[d + 3] = e;
      // When the four neighbours are fully transparent the weights are already 0, so skipping the
      // division leaves colour 0 and not a NaN.
      if (e != 0.0f) {
        const float inv = 1.0f / e;
        w00 = w00 * inv;
        w10 = w10 * inv;
        w01 = w01 * inv;
        w11 = w11 * inv;
      }
      for (int ch = 0; ch < 3; ++ch) {
        dst[d + ch] = ((w10 * src[p10 + ch] + w00 * src[p00 + ch]) + w01 * src[p01 + ch]) + w11 * src[p11 + ch];
      }
    }
  }
}

// Uses the same mapping as rotate_rgba, so the noise map stays aligned with the rotated image.
// Like there, skipped pixels keep the old contents of dst.
void rotate_scalar(const std::vector<float>& src, std::vector<float>& dst, int width, int height, float angle) {
  const float c = float_math::cos(angle);
  const float s = float_math::sin(angle);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int x0, y0;
      float fx, fy;
      if (!source_position(x, y, width, height, c, s, &x0, &y0, &fx, &fy)) continue;
      const std::size_t p00 = static_cast<std::size_t>(y0) * width + x0;
      const std::size_t p10 = p00 + 1;
      const std::size_t p01 = static_cast<std::size_t>(y0 + 1) * width + x0;
      const std::size_t p11 = p01 + 1;
      const float w00 = (1.0f - fx) * (1.0f - fy);
      const float w10 = fx * (1.0f - fy);
      const float w01 = (1.0f - fx) * fy;
      const float w11 = fx * fy;
      dst[static_cast<std::size_t>(y) * width + x] =
          ((w10 * src[p10] + w00 * src[p00]) + w01 * src[p01]) + w11 * src[p11];
    }
  }
}

// ---- Shapes -----------------------------------------------------------------

// 4-connected components of the pixels whose alpha is above 0 (or not a
// number). A shape's record: area, top row, centre row, half height, where
// the bottom row counts only rows of runs after the shape's first one, so a
// shape within one row keeps bottom row 0.
float analyze_shapes(const std::vector<float>& rgba, int width, int height, std::vector<float>& info) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  std::vector<std::uint8_t> mask(count);
  for (std::size_t p = 0; p < count; ++p) mask[p] = (rgba[p * 4 + 3] <= 0.0f) ? 0 : 1;
  // -1 marks a pixel not yet reached. Other values are the number of the shape it belongs to.
  std::vector<int> label(count, -1);
  std::vector<std::size_t> stack;
  std::vector<std::size_t> members;
  int max_area = 0;
  int next_label = 0;
  for (std::size_t start = 0; start < count; ++start) {
    if (!mask[start] || label[start] >= 0) continue;
    members.clear();
    stack.assign(1, start);
    // A pixel is labelled when it is pushed, not when it is popped, so it enters the stack once
    // and the area counts it once. The explicit stack avoids deep recursion on large shapes.
    label[start] = next_label;
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      members.push_back(p);
      const int x = static_cast<int>(p % width);
      const int y = static_cast<int>(p / width);
      // The value count stands for a neighbour outside the image and fails the q < count test.
      // Without the x checks, the first pixel of a row would join the last pixel of the row above.
      const std::size_t around[4] = {x > 0 ? p - 1 : count, x < width - 1 ? p + 1 : count,
                                     y > 0 ? p - width : count, y < height - 1 ? p + width : count};
      for (std::size_t q : around) {
        if (q < count && mask[q] && label[q] < 0) {
          label[q] = next_label;
          stack.push_back(q);
        }
      }
    }
    ++next_label;
    int top = height;
    int lowest = -1;
    for (std::size_t p : members) {
      const int y = static_cast<int>(p / width);
      if (y < top) top = y;
      if (y > lowest) lowest = y;
    }
    // Rows 10 to 15 give centre 12 and half height 3. A shape only in row 10 gets bottom 0, centre
    // 5 and half height -5, and taper then returns 1 + sharp_tail for it.
    const int bottom = lowest > top ? lowest : 0;
    const int area = static_cast<int>(members.size());
    const int center = (bottom + top) / 2;
    const float half = static_cast<float>(bottom) - static_cast<float>(center);
    if (area > max_area) max_area = area;
    // The record is repeated on each pixel of the shape, so the blur can read it by pixel index
    // without looking up labels.
    for (std::size_t p : members) {
      info[p * 4 + 0] = static_cast<float>(area);
      info[p * 4 + 1] = static_cast<float>(top);
      info[p * 4 + 2] = static_cast<float>(center);
      info[p * 4 + 3] = half;
    }
  }
  // The result is 0 when no pixel is above 0 or NaN.
  return static_cast<float>(max_area);
}

// ---- Row blur ---------------------------------------------------------------

int walk_count(int length, float factor) {
  const float n = static_cast<float>(length) * factor;
  // A NaN or a product outside the int range gives 0 steps, since casting it would be undefined.
  // Otherwise the fraction is cut off.
  if (!(n >= -2147483648.0f && n < 2147483648.0f)) return 0;
  return static_cast<int>(n);
}

// Maps a step of a scaled walk back to the full-length table, with t the inverse of the scale. For
// length 30 and factor 0.5 the walk has 15 steps and t is 2, so step 14 reads entry 28: the short
// smear still runs through the whole falloff.
int table_index(int j, float t, int length) {
  const int i = static_cast<int>(static_cast<float>(j) * t);
  if (i < 0 || i >= length) {
    // An index outside the falloff stops the program, so a mismatch is seen at once and does not
    // become a wrong pixel.
    std::fprintf(stderr, "reference: table index %d outside a table of %d\n", i, length);
    std::abort();
  }
  return i;
}

struct Work {
  int width = 0;
  int height = 0;
  // Four floats per pixel, red first. It holds the unrotated input at first, then the rotated one,
  // and stays unchanged throughout the row blur.
  std::vector<float> color;   // source of the blur
  std::vector<float> result;  // accumulator
  // Total weight of the colours added to each pixel, by which render_reference divides at the end.
  std::vector<float> weight_sum;
  // Alpha after the fade. It is kept apart from weight_sum because smears raise that sum, while a
  // pixel's own smear strength must not depend on what landed on it earlier.
  std::vector<float> faded_alpha;
  std::vector<float> shape_info;
  std::vector<float> layer_luma;  // empty: no map
  float max_shape_area = 1;
  // The smear tables have a fixed 4000 entries and the fade tables 100. The downsampled lengths
  // have to fit, as build_falloff does not resize them.
  std::vector<float> front_weights = std::vector<float>(4000, 0.0f);
  std::vector<float> back_weights = std::vector<float>(4000, 0.0f);
  std::vector<float> front_fade_weights = std::vector<float>(100, 0.0f);
  std::vector<float> back_fade_weights = std::vector<float>(100, 0.0f);
  ValueNoise noise;
};

// Returns 1 for the largest shape. With a variation of 0.5, a shape of area 100 beside a largest
// one of 400 gets about 0.5, so it smears half as far.
float size_factor(const Work& w, const Settings& s, std::size_t p) {
  return float_math::pow(w.shape_info[p * 4] / w.max_shape_area, s.size_variation);
}

// Replaces a pixel's alpha with a weighted average along its row and seeds the accumulators with
// it. The front fade looks right and the back fade left, opposite to the smears of the same name.
// It reads only color, so the order of pixels does not matter.
void fade_alpha_pixel(Work& w, const Settings& s, int x, int row, float size) {
  const std::size_t p = static_cast<std::size_t>(row) * w.width + x;
  const float a = w.color[p * 4 + 3];
  // The zeros have to be written, because result still holds the rotated image at this point.
  if (a == 0.0f || std::isnan(a)) {
    w.weight_sum[p] = 0;
    w.faded_alpha[p] = 0;
    for (int ch = 0; ch < 4; ++ch) w.result[p * 4 + ch] = 0;
    return;
  }
  float alpha_sum = a;
  float weight = 1.0f;
  {
    int n = walk_count(s.front_fade_length, size);
    // Keeps the walk inside the row: with width 100 and x = 95, n is at most 5 and the last pixel
    // read is 99.
    if (n > w.width - x) n = w.width - x;
    const float t = 1.0f / size;
    // Starts at 1 because the pixel itself is already counted with weight 1. A size of 0 makes t
    // infinite, but n is then 0 and the loop does not run.
    for (int j = 1; j < n; ++j) {
      const float wt = w.front_fade_weights[static_cast<std::size_t>(table_index(j, t, s.front_fade_length))];
      weight += wt;
      alpha_sum += wt * w.color[(p + j) * 4 + 3];
    }
  }
  {
    int n = walk_count(s.back_fade_length, size);
    if (n > x + 1) n = x + 1;
    const float t = 1.0f / size;
    for (int j = 1; j < n; ++j) {
      const float wt = w.back_fade_weights[static_cast<std::size_t>(table_index(j, t, s.back_fade_length))];
      weight += wt;
      alpha_sum += wt * w.color[(p - j) * 4 + 3];
    }
  }
  const float f = alpha_sum / weight;
  // Colour and weight both start from f, so a pixel that receives no smear gets its own colour
  // back after the final division.
  w.weight_sum[p] = f;
  w.faded_alpha[p] = f;
  w.result[p * 4 + 0] = f * w.color[p * 4 + 0];
  w.result[p * 4 + 1] = f * w.color[p * 4 + 1];
  w.result[p * 4 + 2] = f * w.color[p * 4 + 2];
  w.result[p * 4 + 3] = f;
}

// Spreads one pixel's colour onto its neighbours in one direction. It reads from color and
// faded_alpha and adds to result and weight_sum, so colours that were smeared in are not smeared
// again.
void smear_pixel(Work& w, int x, int row, bool toward_end, const std::vector<float>& table, int length, float f) {
  const std::size_t p = static_cast<std::size_t>(row) * w.width + x;
  const float red = w.color[p * 4 + 0];
  const float green = w.color[p * 4 + 1];
  const float blue = w.color[p * 4 + 2];
  const float h = w.faded_alpha[p];
  int n = walk_count(length, f);
  // Returning here also covers f being 0 or NaN, before the division below.
  if (n < 1) return;
  const float t = 1.0f / f;
  if (toward_end) {
    if (n > w.width - x) n = w.width - x;
  } else {
    if (n > x + 1) n = x + 1;
  }
  for (int j = 1; j < n; ++j) {
    const std::size_t q = toward_end ? p + j : p - j;
    const float u = h * table[static_cast<std::size_t>(table_index(j, t, length))];
    w.result[q * 4 + 0] += u * red;
    w.result[q * 4 + 1] += u * green;
    w.result[q * 4 + 2] += u * blue;
    w.weight_sum[q] += u;
    // Alpha takes the largest contribution, not the sum, so overlapping smears do not build up
    // opacity. With h = 0.8 and a table value of 0.5, u is 0.4: an alpha of 0.3 rises to 0.4 and
    // one of 0.6 stays. The negated test also replaces a NaN.
    if (!(w.result[q * 4 + 3] > u)) w.result[q * 4 + 3] = u;
  }
}

// Scales the smear length by distance from the shape's centre row. With centre 12, half height 3
// and sharp_tail 0.5, row 12 gives 1 and row 15 gives 0.5. A half height of 0 leads to a NaN or a
// negative infinity here, and both return 0.
float taper(float row, float center, float half, float sharp_tail) {
  const float g = 1.0f - (std::fabs(row - center) * sharp_tail) / half;
  return (g < 0.0f || std::isnan(g)) ? 0.0f : g;
}

void blur_row(Work& w, const Settings& s, int row) {
  // This pass must finish the whole row before any smear starts. It overwrites the accumulators,
  // so in a combined loop it would erase what earlier pixels had smeared to the right.
  for (int x = 0; x < w.width; ++x) {
    const std::size_t p = static_cast<std::size_t>(row) * w.width + x;
    fade_alpha_pixel(w, s, x, row, size_factor(w, s, p));
  }
  for (int x = 0; x < w.width; ++x) {
    const std::size_t p = static_cast<std::size_t>(row) * w.width + x;
    const float a = w.color[p * 4 + 3];
    // Tests the alpha before the fade, so only pixels visible in the rotated image send out
    // smears.
    if (a == 0.0f || std::isnan(a)) continue;
    const float size = size_factor(w, s, p);
    float m = 1.0f;
    if (s.noise_mode == kNoiseLayer && !w.layer_luma.empty()) {
      // With a variation of 0.4 and a luminance of 0.25, m is 0.1 + 0.6 = 0.7. If the layer was
      // missing or had the wrong size the map is empty and m stays 1.
      m = s.noise_variation * w.layer_luma[p] + (1.0f - s.noise_variation);
    } else if (s.noise_mode == kNoiseGenerated) {
      // The generated noise is sampled in rotated coordinates, so its cells line up with the smear
      // direction. The layer map is rotated beforehand instead.
      m = w.noise.sample(x, row, s.smooth_noise) * s.noise_variation + (1.0f - s.noise_variation);
    }
    const float k = size * m;
    if (k == 0.0f || std::isnan(k)) continue;
    const float r = static_cast<float>(row);
    const float center = w.shape_info[p * 4 + 2];
    const float half = w.shape_info[p * 4 + 3];
    const float g_front = taper(r, center, half, s.front_sharp_tail);
    // The front smear runs towards the start of the row and the back smear towards its end. Each
    // has its own taper but shares the factor k.
    smear_pixel(w, x, row, false, w.front_weights, s.front_length, k * g_front);
    const float g_back = taper(r, center, half, s.back_sharp_tail);
    smear_pixel(w, x, row, true, w.back_weights, s.back_length, k * g_back);
  }
}

// ---- Noise layer ------------------------------------------------------------

// The alpha-weighted luminance of the noise layer at the input's place in the
// working image, or an empty vector when the layer has another size.
std::vector<float> layer_luma_map(const Frame& frame, const Settings& s, int margin_x, int margin_y, int work_width,
                                  int work_height) {
  const PF_EffectWorld* layer = frame.noise_layer;
  if (layer == nullptr) return {};
  // This must stay the same calculation as in noise_layer_size, or layers made to that size would
  // be refused. Both dimensions use the horizontal factor.
  const float a = ceilf(static_cast<float>(frame.full_height) * s.downsample);
  const float b = ceilf(static_cast<float>(frame.full_width) * s.downsample);
  if (!(static_cast<float>(layer->height) == a && static_cast<float>(layer->width) == b)) return {};
  std::vector<float> map(static_cast<std::size_t>(work_width) * work_height, 0.0f);
  const PF_EffectWorld& in = *frame.input;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      // The origins convert an input position to a layer position: with input origin 10 and layer
      // origin 4, x = 0 reads layer column 6. Positions outside the layer give 0, which shortens
      // the smear to its noise-free share.
      const int lx = x + in.origin_x - layer->origin_x;
      const int ly = y + in.origin_y - layer->origin_y;
      float value = 0.0f;
      if (lx >= 0 && lx < layer->width && ly >= 0 && ly < layer->height) {
        float argb[4];
        read_argb(*layer, frame.depth, lx, ly, argb);
        const float alpha = argb[0];
        // The usual 0.299, 0.587 and 0.114 weights for red, green and blue. Index 0 is alpha, so
        // green is argb[2].
        value = static_cast<float>(static_cast<double>(argb[2] * alpha) * 0.587 +
                                   static_cast<double>(argb[1] * alpha) * 0.299 +
                                   static_cast<double>(argb[3] * alpha) * 0.114);
      }
      // Uses the same margins as the colour copy in render_reference, so both can be rotated by
      // the same angle and still match.
      map[static_cast<std::size_t>(y + margin_y) * work_width + x + margin_x] = value;
    }
  }
  return map;
}

}  // namespace

// Rounds up, so a full width of 1921 at half resolution gives 961. layer_luma_map accepts only a
// layer of this exact size.
void noise_layer_size(const Frame& frame, A_long* width, A_long* height) {
  const float ds = downsample_factor(frame.downsample_x);
  *width = static_cast<A_long>(ceilf(static_cast<float>(frame.full_width) * ds));
  *height = static_cast<A_long>(ceilf(static_cast<float>(frame.full_height) * ds));
}

// Rotates the input so that the blur direction lies along the rows, blurs each row on its own,
// divides by the collected weights and rotates back.
void render_reference(const Controls& controls, const Frame& frame, PF_EffectWorld& output) {
  const PF_EffectWorld& in = *frame.input;
  Settings s = convert(controls);
  // The copy comes before the early return below, so with no lengths left the output is the plain
  // input, without the brightness gain.
  copy_pixels(in, frame.depth, output);
  apply_downsample(frame, s);
  // The test uses the downsampled lengths, so a length of 1 at half resolution counts as 0.
  if (s.front_length == 0 && s.back_length == 0 && s.front_fade_length == 0 && s.back_fade_length == 0) return;

  // Geometry: a square of side 2v (plus one for an odd size) around the input.
  const int w = in.width;
  const int h = in.height;
  // Half the diagonal is the farthest a corner can lie from the centre, and 2 more pixels cover
  // the border that source_position refuses. For 400 x 300 the diagonal is 500, v is 252, the
  // margins are 52 and 102, and the working image is 504 x 504.
  const float diagonal = sqrtf(static_cast<float>(w * w + h * h));
  const int t = static_cast<int>(diagonal * -0.5f);
  const int v = 2 - t;
  const int margin_y = v - h / 2;
  const int margin_x = v - w / 2;

  Work work;
  work.height = h + 2 * margin_y;
  work.width = w + 2 * margin_x;
  const std::size_t pixels = static_cast<std::size_t>(work.width) * work.height;
  work.color.assign(pixels * 4, 0.0f);
  work.result.assign(pixels * 4, 0.0f);
  work.weight_sum.assign(pixels, 0.0f);
  work.faded_alpha.assign(pixels, 0.0f);
  work.shape_info.assign(pixels * 4, 0.0f);
  const bool shapes_needed = static_cast<double>(s.back_sharp_tail) >= 0.0001 ||
                             static_cast<double>(s.front_sharp_tail) >= 0.0001 ||
                             static_cast<double>(s.size_variation) >= 0.0001;
  // The analysis is skipped when nothing uses it. Filling with ones keeps the formulas valid:
  // size_factor becomes 1 / 1, and taper divides by a half height of 1.
  if (!shapes_needed) {
    work.shape_info.assign(pixels * 4, 1.0f);
    work.max_shape_area = 1.0f;
  }

  build_falloff(work.front_weights, s.front_length);
  build_falloff(work.back_weights, s.back_length);
  build_falloff(work.front_fade_weights, s.front_fade_length);
  build_falloff(work.back_fade_weights, s.back_fade_length);

  std::vector<float> luma_src;
  if (s.noise_mode == kNoiseLayer) {
    luma_src = layer_luma_map(frame, s, margin_x, margin_y, work.width, work.height);
  } else if (s.noise_mode == kNoiseGenerated) {
    work.noise.init(work.width, work.height, s.thickness, s.noise_offset, s.seed);
  }

  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float argb[4];
      read_argb(in, frame.depth, x, y, argb);
      // The input goes into the middle, and the surrounding margin stays transparent black from
      // the assignment above.
      const std::size_t p = (static_cast<std::size_t>(y + margin_y) * work.width + margin_x + x) * 4;
      work.color[p + 0] = argb[1];
      work.color[p + 1] = argb[2];
      work.color[p + 2] = argb[3];
      work.color[p + 3] = argb[0];
    }
  }

  // result is still zero-filled here, as rotate_rgba needs. It serves as the rotation target first
  // and as the accumulator later.
  rotate_rgba(work.color, work.result, work.width, work.height, s.angle_rad);
  if (!luma_src.empty()) {
    work.layer_luma.assign(pixels, 0.0f);
    rotate_scalar(luma_src, work.layer_luma, work.width, work.height, s.angle_rad);
  }
  work.color = work.result;

  // This has to follow the rotation, because the top and centre rows must refer to the rows that
  // blur_row works on.
  if (shapes_needed) work.max_shape_area = analyze_shapes(work.color, work.width, work.height, work.shape_info);

  for (int row = 0; row < work.height; ++row) blur_row(work, s, row);

  for (std::size_t p = 0; p < pixels; ++p) {
    const float ws = work.weight_sum[p];
    // Turns the summed colours into a weighted average. Pixels without weight keep their value,
    // which also avoids dividing by 0. Alpha is already final and is left alone.
    if (ws > 0.0f) {
      const float r = 1.0f / ws;
      for (int ch = 0; ch < 3; ++ch) work.result[p * 4 + ch] = work.result[p * 4 + ch] * r;
    }
  }
  // A fresh zeroed buffer, since the rotation back reads result and skips the pixels it cannot
  // sample.
  std::vector<float> final_image(pixels * 4, 0.0f);
  rotate_rgba(work.result, final_image, work.width, work.height, -s.angle_rad);

  for (int y = 0; y < output.height; ++y) {
    for (int x = 0; x < output.width; ++x) {
      // Undoes the centring with the input's margins. The loop covers the output's size, so the
      // output has to fit inside the working image from that corner.
      const std::size_t p = (static_cast<std::size_t>(y + margin_y) * work.width + margin_x + x) * 4;
      store_pixel(output, frame.depth, x, y, &final_image[p], s.brightness_gain);
    }
  }
}

}  // namespace vyt_ref
