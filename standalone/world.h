// Images as the host hands them to the effect: a PF_EffectWorld over pixel
// memory that the World owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "hostapi/pf_basic.h"

namespace standalone {

// Bytes of one pixel for 8, 16 or 32 (float) bits per channel.
int bytes_per_pixel(int depth);
// The depth (8, 16, 32) of a World's pixels, found by their address: 0 for a
// world without pixels or with pixels that no living World owns.
int world_depth(const PF_EffectWorld& world);
// True when r is a rectangle (left <= right, top <= bottom, possibly empty)
// that lies inside the world's width x height.
bool rect_inside(const PF_Rect& r, const PF_EffectWorld& w);

// The memory of Worlds' pixels. Large blocks go to a pool like the one
// behind the host's handles (block_pool.h), shared by all Worlds: a block
// that a World lets go serves the next World of its size, so that the frames
// of a batch are read and rendered into pages that the frames before
// touched, without page faults. take_pixels throws std::bad_alloc.
void* take_pixels(std::size_t bytes);
void give_pixels(void* block, std::size_t bytes);

template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) {}  // NOLINT: converting, as allocators are
  T* allocate(std::size_t n) { return static_cast<T*>(take_pixels(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { give_pixels(p, n * sizeof(T)); }
  // Elements made without a value are left as the block holds them, so that
  // sizing a World for pixels that will all be written costs no pass over
  // them; a World that is to read as zero says so.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <class T, class U>
bool operator==(const PixelAllocator<T>&, const PixelAllocator<U>&) {
  return true;
}
template <class T, class U>
bool operator!=(const PixelAllocator<T>&, const PixelAllocator<U>&) {
  return false;
}

class World {
 public:
  // An empty world: null data, 0 x 0.
  World();
  // width x height pixels of `depth` (8, 16 or 32) bits per channel, all
  // zero. `rowbytes` 0 means width x pixel size; a larger value pads every row
  // (the padding is filled with a marker byte, 0xEE, so writes there show).
  // Throws std::invalid_argument for a bad depth, negative size, or rowbytes
  // too small or not a multiple of the channel size.
  World(A_long width, A_long height, int depth, A_long rowbytes = 0);
  // width x height pixels of `depth`, rows not padded, holding whatever
  // their memory held (a pooled block keeps the last World's pixels): for a
  // caller that writes every pixel before any is read, such as a decoder
  // whose rows cover the image.
  static World unfilled(A_long width, A_long height, int depth);

  World(const World& other);
  World& operator=(const World& other);
  World(World&& other) noexcept;
  World& operator=(World&& other) noexcept;
  ~World();

  // The record to hand to the effect; its data points into this World.
  PF_EffectWorld& def() { return def_; }
  const PF_EffectWorld& def() const { return def_; }

  A_long width() const { return def_.width; }
  A_long height() const { return def_.height; }
  A_long rowbytes() const { return def_.rowbytes; }
  int depth() const { return depth_; }
  bool empty() const { return def_.data == nullptr; }
  void set_origin(A_long x, A_long y) {
    def_.origin_x = x;
    def_.origin_y = y;
  }

  std::uint8_t* row(A_long y) { return bytes_.data() + static_cast<std::size_t>(y) * def_.rowbytes; }
  const std::uint8_t* row(A_long y) const { return bytes_.data() + static_cast<std::size_t>(y) * def_.rowbytes; }

  // Pixel access; the type must match the depth (not checked).
  PF_Pixel& p8(A_long x, A_long y) { return reinterpret_cast<PF_Pixel*>(row(y))[x]; }
  PF_Pixel16& p16(A_long x, A_long y) { return reinterpret_cast<PF_Pixel16*>(row(y))[x]; }
  PF_PixelFloat& pf(A_long x, A_long y) { return reinterpret_cast<PF_PixelFloat*>(row(y))[x]; }
  const PF_Pixel& p8(A_long x, A_long y) const { return reinterpret_cast<const PF_Pixel*>(row(y))[x]; }
  const PF_Pixel16& p16(A_long x, A_long y) const { return reinterpret_cast<const PF_Pixel16*>(row(y))[x]; }
  const PF_PixelFloat& pf(A_long x, A_long y) const { return reinterpret_cast<const PF_PixelFloat*>(row(y))[x]; }

  // Channel c (0 alpha, 1 red, 2 green, 3 blue) of pixel (x, y) as a float
  // in the world's own scale (0..255, 0..32768 or the float), and its setter.
  float channel(A_long x, A_long y, int c) const;
  void set_channel(A_long x, A_long y, int c, float v);

  // True when the pixels (not the row padding) of both worlds are equal and
  // the worlds have the same size and depth.
  bool same_pixels(const World& other) const;
  // True when every padding byte still holds the marker.
  bool padding_intact() const;

 private:
  enum class Fill { zero, none };
  World(A_long width, A_long height, int depth, A_long rowbytes, Fill fill);
  void point_def();
  void forget();  // drops the record of this World's depth

  PF_EffectWorld def_{};
  int depth_ = 8;
  std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> bytes_;
};

// Copies src into dst. With null rectangles the worlds must have the same size
// and the whole world is copied; otherwise src_r (or the whole src) goes
// to dst_r (or the whole dst), which must have the same size and lie inside
// their worlds. Both worlds must have the same depth. Rows are read and
// written `rowbytes` apart. Returns PF_Err_BAD_CALLBACK_PARAM when any of this
// does not hold, and copies nothing then.
PF_Err copy_world(const PF_EffectWorld* src, PF_EffectWorld* dst, const PF_Rect* src_r, const PF_Rect* dst_r);

// Rectangles in layer coordinates (right and bottom exclusive): the common
// part of two (all zeros when they do not meet), and equality.
PF_LRect rect_common(const PF_LRect& a, const PF_LRect& b);
bool same_rect(const PF_LRect& a, const PF_LRect& b);

// A World of its own holding the `part` of `whole` (a world of this host
// lying at `place` in layer coordinates, its own size), placed by its origin
// at part.left, part.top. An empty part gives an empty World. Throws
// std::bad_alloc, std::invalid_argument for a part outside `place` or a
// world whose depth is not known.
World part_of(const PF_EffectWorld& whole, const PF_LRect& place, const PF_LRect& part);

}  // namespace standalone
