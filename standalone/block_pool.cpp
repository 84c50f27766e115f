#include "standalone/block_pool.h"

#include <cstdint>
#include <cstdlib>

#if defined(__unix__)
#include <sys/mman.h>
#endif

// The address sanitizer sees the C heap's blocks, not the large ones mapped
// here: it is told which bytes of those are in use, so that a read or write
// past a block's end or into a block given back is reported too.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYT_ASAN_POOL 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VYT_ASAN_POOL 1
#endif
#ifdef VYT_ASAN_POOL
#include <sanitizer/asan_interface.h>
#endif

namespace standalone {
namespace {

// What the pool keeps at most; beyond it the oldest kept blocks go back.
constexpr std::size_t kMaxKeptBlocks = 32;

#if defined(__unix__)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Huge pages are asked for in blocks of this range of sizes. A huge page is
// resident as a whole, and in a buffer of rows that is touched only on an
// outline (the turned image in the working square) it spans many whole rows.
// Above the range that waste outweighs the faults saved: measured on a 4K
// frame, huge pages in the two colour buffers raised the peak from 555 MB to
// 778 MB, while on a 1080p frame they cut its page faults by half at a cost
// of 40 MB. Below it a block is too small for the faults to matter. The
// one-channel buffers of a 720p or larger frame (8.6 MB at 720p, 19.5 MB at
// 1080p) are in the range: at 1080p, huge pages took the weight sums from
// some 3,500 faults to 10, for 6 MB more resident (all 10 huge pages against
// 13.7 MB of small ones: the turned image reaches nearly every row).
constexpr std::size_t kHugePageBlockMin = std::size_t{8} << 20;
constexpr std::size_t kHugePageBlockMax = std::size_t{128} << 20;

std::size_t mapped_size(std::size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

// A mapping of mapped_size(size) bytes that starts on a huge-page boundary:
// a larger mapping is made and the ends beyond the aligned part are returned.
void* map_large(std::size_t size) {
  const std::size_t length = mapped_size(size);
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t tail = start + length + kHugePage - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  if (size >= kHugePageBlockMin && size <= kHugePageBlockMax) {
    madvise(block, length, MADV_HUGEPAGE);  // a request only: refused where they are off
  }
#endif
  return block;
}

void unmap_large(void* block, std::size_t size) {
#ifdef VYT_ASAN_POOL
  ASAN_UNPOISON_MEMORY_REGION(block, mapped_size(size));  // the pages may be mapped again by others
#endif
  munmap(block, mapped_size(size));
}

// Marks a large block handed out: its `size` bytes in use, the rest of its
// mapping not; or, given back, none of it.
void mark_in_use(void* block, std::size_t size) {
#ifdef VYT_ASAN_POOL
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + size, mapped_size(size) - size);
#else
  (void)block;
  (void)size;
#endif
}
void mark_given_back(void* block, std::size_t size) {
#ifdef VYT_ASAN_POOL
  ASAN_POISON_MEMORY_REGION(block, mapped_size(size));
#else
  (void)block;
  (void)size;
#endif
}
#else
void* map_large(std::size_t size) { return std::malloc(size); }
void unmap_large(void* block, std::size_t) { std::free(block); }
void mark_in_use(void*, std::size_t) {}
void mark_given_back(void*, std::size_t) {}
#endif

}  // namespace

BlockPool::~BlockPool() {
  for (const Kept& k : kept_) unmap_large(k.block, k.size);
}

void* BlockPool::take(std::size_t size) {
  if (size < kLargeBlock) return std::malloc(size == 0 ? 1 : size);
  // Of the kept blocks of this size, the one given back first: a render that
  // obtains its buffers and gives them back in the same order gets, for each
  // buffer, the block it had the frame before, whose touched pages are the
  // ones it will touch again (a buffer it never touched stays untouched).
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (kept_[i].size != size) continue;
    void* block = kept_[i].block;
    kept_bytes_ -= size;
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
    mark_in_use(block, size);
    return block;
  }
  // No kept block fits: the kept ones served another size of frame and go
  // back, so that the pool never holds more than one frame's blocks.
  for (const Kept& k : kept_) unmap_large(k.block, k.size);
  kept_.clear();
  kept_bytes_ = 0;
  void* block = map_large(size);
  if (block != nullptr) mark_in_use(block, size);
  return block;
}

void BlockPool::give(void* block, std::size_t size) {
  if (block == nullptr) return;
  if (size < kLargeBlock) {
    std::free(block);
    return;
  }
  mark_given_back(block, size);
  kept_.push_back(Kept{block, size});
  kept_bytes_ += size;
  while (kept_.size() > kMaxKeptBlocks) {
    unmap_large(kept_.front().block, kept_.front().size);
    kept_bytes_ -= kept_.front().size;
    kept_.erase(kept_.begin());
  }
}

}  // namespace standalone
