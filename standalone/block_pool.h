// Memory behind the standalone host's handles.
//
// Small blocks come from the C heap. Large ones come straight from the
// operating system: their pages cost nothing until first touched, blocks of
// middle sizes are asked for as huge pages where the system allows it (fewer
// faults; block_pool.cpp says why not all), and a block given back is kept
// for the next request of the same size, so a batch of frames works in the
// blocks of the frame before instead of faulting in fresh memory for every
// frame. A large request that no kept block fits returns every kept block to
// the system (they served another size of frame), and so does the pool when
// it goes.
//
// A block's contents are whatever the last user left, or zero when fresh;
// the host decides whether to fill it (host.h, HostOptions).
#pragma once

#include <cstddef>
#include <vector>

namespace standalone {

class BlockPool {
 public:
  // Blocks of at least this many bytes are large.
  static constexpr std::size_t kLargeBlock = std::size_t{1} << 20;

  BlockPool() = default;
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of `size` bytes (at least one), or nullptr when there is no memory.
  void* take(std::size_t size);
  // Gives back a block that take(size) handed out.
  void give(void* block, std::size_t size);

  // Large blocks kept for reuse, and their bytes.
  std::size_t kept_blocks() const { return kept_.size(); }
  std::size_t kept_bytes() const { return kept_bytes_; }

 private:
  struct Kept {
    void* block;
    std::size_t size;
  };
  std::vector<Kept> kept_;  // oldest first
  std::size_t kept_bytes_ = 0;
};

}  // namespace standalone
