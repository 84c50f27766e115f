/*
 * Makes, copies and compares images that own their pixels, and copies rectangles between them.
 * Apart from the moves, which hand over an address already recorded, each constructor and
 * assignment ends in point_def, which aims the record at the buffer and enters the buffer's
 * address and depth in a process-wide table. forget takes that entry out before the buffer is
 * replaced or freed. copy_world and part_of get a bare PF_EffectWorld and learn its pixel type
 * from the table. The table and the block pool have a mutex each, and neither is held while the
 * other is taken.
 */
#include "standalone/world.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "standalone/block_pool.h"

namespace standalone {
namespace {

constexpr std::uint8_t kPadMarker = 0xEE;

// The host's world flags: a 16-bit world is deep. No host flag marks a float
// world, so the host keeps the depth of every World aside, by the address of
// its pixels.
PF_WorldFlags depth_flags(int depth) {
  return depth == 16 ? PF_WorldFlag_DEEP | PF_WorldFlag_WRITEABLE : PF_WorldFlag_WRITEABLE;
}

// Made once and never destroyed, so that a World that outlives the others at
// the program's end still finds it.
struct Depths {
  std::mutex mu;
  std::map<const void*, int> by_pixels;
};
Depths& depths() {
  static Depths* d = new Depths();
  return *d;
}

// Made once and never destroyed, like the depths.
struct PixelPool {
  std::mutex mu;
  BlockPool blocks;
};
PixelPool& pixel_pool() {
  static PixelPool* pool = new PixelPool();
  return *pool;
}

}  // namespace

void* take_pixels(std::size_t bytes) {
  PixelPool& pool = pixel_pool();
  void* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    block = pool.blocks.take(bytes);
  }
  // Throws after the lock is released, because a std::vector expects its allocator to throw and
  // not to return null.
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void give_pixels(void* block, std::size_t bytes) {
  PixelPool& pool = pixel_pool();
  std::lock_guard<std::mutex> lock(pool.mu);
  pool.blocks.give(block, bytes);
}

int bytes_per_pixel(int depth) {
  switch (depth) {
    case 8:
      return static_cast<int>(sizeof(PF_Pixel));
    case 16:
      return static_cast<int>(sizeof(PF_Pixel16));
    case 32:
      return static_cast<int>(sizeof(PF_PixelFloat));
    default:
      throw std::invalid_argument("no pixel type of depth " + std::to_string(depth));
  }
}

bool rect_inside(const PF_Rect& r, const PF_EffectWorld& w) {
  // Right and bottom are exclusive, so right == width is inside, and so is an empty rectangle on
  // the far edge.
  return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= w.width &&
         r.bottom <= w.height;
}

int world_depth(const PF_EffectWorld& world) {
  if (world.data == nullptr) return 0;
  Depths& d = depths();
  std::lock_guard<std::mutex> lock(d.mu);
  // Only the exact address of a World's first pixel matches; a record whose data points further
  // into the same buffer gets 0.
  auto it = d.by_pixels.find(world.data);
  return it != d.by_pixels.end() ? it->second : 0;
}

World::World() { point_def(); }

World::World(A_long width, A_long height, int depth, A_long rowbytes)
    : World(width, height, depth, rowbytes, Fill::zero) {}

World World::unfilled(A_long width, A_long height, int depth) { return World(width, height, depth, 0, Fill::none); }

World::World(A_long width, A_long height, int depth, A_long rowbytes, Fill fill) : depth_(depth) {
  const int pixel = bytes_per_pixel(depth);
  if (width < 0 || height < 0) throw std::invalid_argument("negative world size");
  const long long tight = static_cast<long long>(width) * pixel;
  // If the row size does not fit A_long, this cast changes it to a smaller value, which the next
  // check then refuses.
  if (rowbytes == 0) rowbytes = static_cast<A_long>(tight);
  if (rowbytes < tight) throw std::invalid_argument("rowbytes smaller than a row");
  // A pixel has four channels, so pixel / 4 is the channel size. At depth 16 it is 2: a width of 3
  // needs 24 bytes, 26 is accepted and 25 is refused.
  if (rowbytes % (pixel / 4) != 0) throw std::invalid_argument("rowbytes not a whole number of channels");
  def_.width = width;
  def_.height = height;
  def_.rowbytes = rowbytes;
  const std::size_t bytes = static_cast<std::size_t>(rowbytes) * static_cast<std::size_t>(height);
  if (fill == Fill::zero) {
    bytes_.assign(bytes, 0);
  } else {
    // Goes through the allocator's construct without arguments, which writes nothing to the bytes.
    bytes_.resize(bytes);
  }
  if (rowbytes > tight) {
    // With width 3, depth 8 and rowbytes 16, bytes 12 to 15 of each row get the marker. row()
    // works from def_.rowbytes, so that has to be set by now.
    for (A_long y = 0; y < height; ++y) {
      std::memset(row(y) + tight, kPadMarker, static_cast<std::size_t>(rowbytes - tight));
    }
  }
  point_def();
}

// The copied def_ still points at the other World's pixels until point_def aims it at this one's;
// the origin is kept.
World::World(const World& other) : def_(other.def_), depth_(other.depth_), bytes_(other.bytes_) { point_def(); }

World& World::operator=(const World& other) {
  if (this != &other) {
    // Must come before bytes_ changes: the old block may be freed and given to another World,
    // whose new entry a later erase would remove.
    forget();
    def_ = other.def_;
    depth_ = other.depth_;
    bytes_ = other.bytes_;
    point_def();
  }
  return *this;
}

// The pixels change owner, not address: the record of their depth stays.
World::World(World&& other) noexcept
    : def_(other.def_), depth_(other.depth_), bytes_(std::move(other.bytes_)) {
  // Without this, the destructor of other would erase the entry that now belongs to this World.
  // Its width and height stay, so empty() is what tells a moved-from World.
  other.def_.data = nullptr;
}

World& World::operator=(World&& other) noexcept {
  if (this != &other) {
    forget();
    def_ = other.def_;
    depth_ = other.depth_;
    // PixelAllocator has no state and all its instances are equal, so the vector takes the block
    // over without copying; the address in def_ and in the table stays right.
    bytes_ = std::move(other.bytes_);
    other.def_.data = nullptr;
  }
  return *this;
}

// The body runs before bytes_ is destroyed, so the entry is gone before the pool can hand the
// block out again.
World::~World() { forget(); }

void World::point_def() {
  def_.world_flags = depth_flags(depth_);
  def_.extent_hint = PF_Rect{0, 0, def_.width, def_.height};
  def_.pix_aspect_ratio = PF_RationalScale{1, 1};
  // An image with no width or no height has null data and no entry in the table. The address is
  // taken from bytes_, so the buffer must have its final size before this runs.
  def_.data = (def_.width > 0 && def_.height > 0) ? reinterpret_cast<PF_PixelPtr>(bytes_.data()) : nullptr;
  if (def_.data != nullptr) {
    Depths& d = depths();
    std::lock_guard<std::mutex> lock(d.mu);
    d.by_pixels[def_.data] = depth_;
  }
}

void World::forget() {
  if (def_.data == nullptr) return;
  Depths& d = depths();
  std::lock_guard<std::mutex> lock(d.mu);
  d.by_pixels.erase(def_.data);
  // Makes a second call do nothing, as for an empty or moved-from World.
  def_.data = nullptr;
}

float World::channel(A_long x, A_long y, int c) const {
  switch (depth_) {
    // Channels are counted from alpha, so c must be 0 to 3; the default case is depth 32, the only
    // other one the constructors accept.
    case 8:
      return static_cast<float>((&p8(x, y).alpha)[c]);
    case 16:
      return static_cast<float>((&p16(x, y).alpha)[c]);
    default:
      return (&pf(x, y).alpha)[c];
  }
}

// The integer depths drop the fraction: 200.9 is stored as 200. Depth 32 keeps v as given.
void World::set_channel(A_long x, A_long y, int c, float v) {
  switch (depth_) {
    case 8:
      (&p8(x, y).alpha)[c] = static_cast<A_u_char>(v);
      break;
    case 16:
      (&p16(x, y).alpha)[c] = static_cast<A_u_short>(v);
      break;
    default:
      (&pf(x, y).alpha)[c] = v;
      break;
  }
}

bool World::same_pixels(const World& other) const {
  if (width() != other.width() || height() != other.height() || depth_ != other.depth_) return false;
  const std::size_t n = static_cast<std::size_t>(width()) * static_cast<std::size_t>(bytes_per_pixel(depth_));
  for (A_long y = 0; y < height(); ++y) {
    // Compares row by row, so the two may differ in rowbytes. Floats are compared by their bits:
    // 0.0 and -0.0 count as different.
    if (std::memcmp(row(y), other.row(y), n) != 0) return false;
  }
  return true;
}

bool World::padding_intact() const {
  const std::size_t tight = static_cast<std::size_t>(width()) * static_cast<std::size_t>(bytes_per_pixel(depth_));
  for (A_long y = 0; y < height(); ++y) {
    for (std::size_t i = tight; i < static_cast<std::size_t>(rowbytes()); ++i) {
      if (row(y)[i] != kPadMarker) return false;
    }
  }
  return true;
}

PF_Err copy_world(const PF_EffectWorld* src, PF_EffectWorld* dst, const PF_Rect* src_r, const PF_Rect* dst_r) {
  if (src == nullptr || dst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const int depth = world_depth(*src);
  // Two worlds of unknown depth agree here, both being 0; they are refused further down unless
  // there is nothing to copy.
  if (depth != world_depth(*dst)) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Rect s = src_r != nullptr ? *src_r : PF_Rect{0, 0, src->width, src->height};
  const PF_Rect d = dst_r != nullptr ? *dst_r : PF_Rect{0, 0, dst->width, dst->height};
  if (!rect_inside(s, *src) || !rect_inside(d, *dst)) return PF_Err_BAD_CALLBACK_PARAM;
  if (s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const A_long w = s.right - s.left;
  const A_long h = s.bottom - s.top;
  if (w == 0 || h == 0) return PF_Err_NONE;
  if (depth == 0) return PF_Err_BAD_CALLBACK_PARAM;  // no pixels, or none that this host made
  const std::size_t pixel = static_cast<std::size_t>(bytes_per_pixel(depth));
  const auto* from = reinterpret_cast<const std::uint8_t*>(src->data);
  auto* to = reinterpret_cast<std::uint8_t*>(dst->data);
  for (A_long y = 0; y < h; ++y) {
    // At depth 8 with rowbytes 16, the pixel at left 2, top 1 starts at byte 1 * 16 + 2 * 4 = 24.
    // Only w pixels are written per row, so padding in dst is left alone.
    const std::uint8_t* a = from + static_cast<std::ptrdiff_t>(s.top + y) * src->rowbytes +
                            static_cast<std::ptrdiff_t>(s.left) * static_cast<std::ptrdiff_t>(pixel);
    std::uint8_t* b = to + static_cast<std::ptrdiff_t>(d.top + y) * dst->rowbytes +
                      static_cast<std::ptrdiff_t>(d.left) * static_cast<std::ptrdiff_t>(pixel);
    std::memmove(b, a, static_cast<std::size_t>(w) * pixel);
  }
  return PF_Err_NONE;
}

PF_LRect rect_common(const PF_LRect& a, const PF_LRect& b) {
  const PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
  // Rectangles that only touch share nothing: 0..10 and 10..20 give left 10 and right 10, hence
  // all zeros.
  return (r.left >= r.right || r.top >= r.bottom) ? PF_LRect{0, 0, 0, 0} : r;
}

bool same_rect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

World part_of(const PF_EffectWorld& whole, const PF_LRect& place, const PF_LRect& part) {
  // Comes first because rect_common turns an empty part into zeros, which the next check could
  // take for a part outside.
  if (part.left >= part.right || part.top >= part.bottom) return World();
  if (!same_rect(rect_common(part, place), part)) throw std::invalid_argument("part outside the world");
  const int depth = world_depth(whole);
  if (depth == 0) throw std::invalid_argument("a world of unknown depth");
  World world = World::unfilled(part.right - part.left, part.bottom - part.top, depth);
  // Moves the part from layer coordinates to pixels of whole: with place at left 100 and part from
  // 120 to 140, it reads columns 20 to 40.
  const PF_Rect from{part.left - place.left, part.top - place.top, part.right - place.left,
                     part.bottom - place.top};
  // Fills every pixel of the unfilled world. It still fails when place is larger than whole really
  // is, which the check against place cannot see.
  if (copy_world(&whole, &world.def(), &from, nullptr) != PF_Err_NONE) {
    throw std::invalid_argument("part outside the world");
  }
  world.set_origin(part.left, part.top);
  return world;
}

}  // namespace standalone
