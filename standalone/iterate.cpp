// The host's pixel iteration: the rows of the area are split into one
// contiguous block per thread, and every block runs on a thread of the host.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "standalone/host.h"
#include "standalone/world.h"

namespace standalone {
namespace {

// Rows are rowbytes apart in bytes, which may exceed width times pixel size, so the row is found
// in bytes before the typed step to x. With 4-byte pixels and rowbytes 4112, pixel (3, 2) lies at
// 8224 + 12 = 8236.
template <class Pixel>
Pixel* pixel_at(const PF_EffectWorld* w, A_long x, A_long y) {
  auto* row = reinterpret_cast<unsigned char*>(w->data) + static_cast<std::ptrdiff_t>(y) * w->rowbytes;
  return reinterpret_cast<Pixel*>(row) + x;
}

}  // namespace

template <class Pixel>
PF_Err iterate_pixels(const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                      PF_Err (*pix_fn)(void*, A_long, A_long, Pixel*, Pixel*), PF_EffectWorld* dst, int threads) {
  if (dst == nullptr || pix_fn == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Rect r = area != nullptr ? *area : PF_Rect{0, 0, dst->width, dst->height};
  if (!rect_inside(r, *dst) || (src != nullptr && !rect_inside(r, *src))) return PF_Err_BAD_CALLBACK_PARAM;
  const A_long rows = r.bottom - r.top;
  // An empty area succeeds before the data check below, so worlds without pixels are accepted when
  // there is nothing to visit.
  if (rows == 0 || r.right == r.left) return PF_Err_NONE;
  if (dst->data == nullptr || (src != nullptr && src->data == nullptr)) return PF_Err_BAD_CALLBACK_PARAM;

  // Zero or negative `threads` gives one block, and 8 threads for 3 rows give 3, so no block is
  // empty.
  const A_long n = std::max<A_long>(1, std::min<A_long>(threads, rows));
  std::atomic<bool> stop{false};
  // First failing row and its error, per block; the earliest row wins.
  std::vector<A_long> fail_row(static_cast<std::size_t>(n), r.bottom);
  std::vector<PF_Err> fail_err(static_cast<std::size_t>(n), PF_Err_NONE);
  auto run_block = [&](A_long t) {
    // One block's end is computed exactly as the next one's start, so rows are neither skipped nor
    // shared: 10 rows in 4 blocks split at 0, 2, 5, 7, 10. The 64-bit product keeps rows * t from
    // overflowing.
    const A_long first = r.top + static_cast<A_long>(static_cast<long long>(rows) * t / n);
    const A_long last = r.top + static_cast<A_long>(static_cast<long long>(rows) * (t + 1) / n);
    for (A_long y = first; y < last && !stop.load(std::memory_order_relaxed); ++y) {
      for (A_long x = r.left; x < r.right; ++x) {
        Pixel* in = src != nullptr ? pixel_at<Pixel>(src, x, y) : nullptr;
        const PF_Err err = pix_fn(refcon, x, y, in, pixel_at<Pixel>(dst, x, y));
        if (err != PF_Err_NONE) {
          // A block writes its own slot alone, so no lock is needed; the joins make the slots
          // readable below.
          fail_row[static_cast<std::size_t>(t)] = y;
          fail_err[static_cast<std::size_t>(t)] = err;
          stop.store(true);
          return;
        }
      }
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(n));
  // Even a single block gets a new thread, so pix_fn does not run on the caller's thread and sees
  // none of its thread-local state.
  for (A_long t = 0; t < n; ++t) workers.emplace_back(run_block, t);
  for (std::thread& w : workers) w.join();

  PF_Err err = PF_Err_NONE;
  A_long row = r.bottom;
  for (std::size_t t = 0; t < fail_err.size(); ++t) {
    if (fail_err[t] != PF_Err_NONE && fail_row[t] < row) {
      row = fail_row[t];
      err = fail_err[t];
    }
  }
  return err;
}

// The template body is visible in this source alone, so other units can link just the pixel types
// instantiated here.
template PF_Err iterate_pixels<PF_Pixel>(const PF_EffectWorld*, const PF_Rect*, void*, PF_IteratePixel8Func,
                                         PF_EffectWorld*, int);
template PF_Err iterate_pixels<PF_Pixel16>(const PF_EffectWorld*, const PF_Rect*, void*, PF_IteratePixel16Func,
                                           PF_EffectWorld*, int);
template PF_Err iterate_pixels<PF_PixelFloat>(const PF_EffectWorld*, const PF_Rect*, void*,
                                              PF_IteratePixelFloatFunc, PF_EffectWorld*, int);

}  // namespace standalone
