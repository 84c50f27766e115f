#include "standalone/block_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "standalone/world.h"

namespace {

using standalone::BlockPool;

constexpr std::size_t kLarge = BlockPool::kLargeBlock;

TEST(BlockPool, AGivenBackLargeBlockServesTheNextRequestOfItsSize) {
  BlockPool pool;
  void* a = pool.take(3 * kLarge + 5);
  void* b = pool.take(kLarge);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 0x5a, 3 * kLarge + 5);
  pool.give(a, 3 * kLarge + 5);
  pool.give(b, kLarge);
  EXPECT_EQ(pool.kept_blocks(), 2u);
  EXPECT_EQ(pool.kept_bytes(), 4 * kLarge + 5);

  // The next frame asks for the same sizes and gets the same blocks, with
  // what the last user wrote: the pool does not clear.
  void* again = pool.take(3 * kLarge + 5);
  EXPECT_EQ(again, a);
  EXPECT_EQ(static_cast<unsigned char*>(again)[3 * kLarge + 4], 0x5a);
  EXPECT_EQ(pool.take(kLarge), b);
  EXPECT_EQ(pool.kept_blocks(), 0u);
  pool.give(again, 3 * kLarge + 5);
  pool.give(b, kLarge);
}

TEST(BlockPool, ARequestNoKeptBlockFitsReturnsTheKeptOnes) {
  BlockPool pool;
  void* a = pool.take(2 * kLarge);
  pool.give(a, 2 * kLarge);
  ASSERT_EQ(pool.kept_blocks(), 1u);
  void* other = pool.take(2 * kLarge + 1);  // a frame of another size
  ASSERT_NE(other, nullptr);
  std::memset(other, 1, 2 * kLarge + 1);  // every byte is there to be written
  EXPECT_EQ(pool.kept_blocks(), 0u);
  EXPECT_EQ(pool.kept_bytes(), 0u);
  pool.give(other, 2 * kLarge + 1);
}

TEST(BlockPool, FreshLargeBlocksAreZeroAndSmallOnesAreNotKept) {
  BlockPool pool;
  const std::size_t size = 5 * kLarge + 3;
  auto* fresh = static_cast<unsigned char*>(pool.take(size));
  ASSERT_NE(fresh, nullptr);
  std::size_t nonzero = 0;
  for (std::size_t i = 0; i < size; i += 4093) nonzero += fresh[i] != 0;
  EXPECT_EQ(nonzero + fresh[size - 1], 0u);
  pool.give(fresh, size);

  for (std::size_t small : {std::size_t{0}, std::size_t{1}, kLarge - 1}) {
    void* block = pool.take(small);
    ASSERT_NE(block, nullptr) << small;
    pool.give(block, small);
  }
  EXPECT_EQ(pool.kept_blocks(), 1u);
  EXPECT_EQ(pool.kept_bytes(), size);
}

TEST(BlockPool, KeepsABoundedNumberOfBlocks) {
  BlockPool pool;
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(pool.take(kLarge));
  for (void* block : blocks) pool.give(block, kLarge);
  EXPECT_LT(pool.kept_blocks(), 40u);
  EXPECT_GT(pool.kept_blocks(), 0u);
  // The newest are kept, the oldest returned.
  const std::size_t first_kept = blocks.size() - pool.kept_blocks();
  void* oldest_kept = pool.take(kLarge);
  EXPECT_EQ(oldest_kept, blocks[first_kept]);
  pool.give(oldest_kept, kLarge);
}

TEST(BlockPool, BlocksOfOneSizeComeBackInTheOrderTheyWereGiven) {
  // A frame obtains three buffers of one size and gives them back in the
  // order obtained; the next frame's buffers get the same blocks, each its
  // own, so that a buffer the frame never touched is not swapped for one it
  // did (which would make both resident in the next frame).
  BlockPool pool;
  void* frame[3];
  for (void*& block : frame) block = pool.take(2 * kLarge);
  for (void* block : frame) pool.give(block, 2 * kLarge);
  for (void* block : frame) EXPECT_EQ(pool.take(2 * kLarge), block);
  for (void* block : frame) pool.give(block, 2 * kLarge);
}

// The pixels of large Worlds come from a pool of their own: a World of the
// size of one let go gets its block back, every pixel zero again; a copy
// gets a block of its own.
TEST(WorldPixels, ALargeWorldTakesTheBlockOfTheLastOfItsSizeClearedAgain) {
  const A_long width = 1031, height = 257;  // over a megabyte at 8 bits, a size no other test uses
  const std::size_t bytes = static_cast<std::size_t>(width) * 4 * height;
  void* blocks[2] = {};
  {
    standalone::World first(width, height, 8);
    std::memset(first.row(0), 0x7f, bytes);
    const standalone::World copy = first;
    blocks[0] = first.def().data;
    blocks[1] = copy.def().data;
    EXPECT_NE(blocks[1], blocks[0]);
    EXPECT_TRUE(copy.same_pixels(first));
  }
  // The copy went first, and its block is the first one handed out again.
  standalone::World second(width, height, 8);
  EXPECT_EQ(second.def().data, blocks[1]);
  standalone::World third(width, height, 8);
  EXPECT_EQ(third.def().data, blocks[0]);
  std::size_t nonzero = 0;
  for (std::size_t i = 0; i < bytes; ++i) nonzero += second.row(0)[i] != 0;
  EXPECT_EQ(nonzero, 0u);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) && defined(__unix__)
// Large blocks are mapped by the pool, not taken from the C heap: the
// address sanitizer still reports a write past a block's end and a read of a
// block given back.
TEST(BlockPoolDeathTest, TheAddressSanitizerSeesLargeBlocksBoundsAndGivenBackBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        BlockPool pool;
        auto* block = static_cast<volatile unsigned char*>(pool.take(kLarge + 3));
        block[kLarge + 3 + 64] = 1;
      },
      "AddressSanitizer");
  EXPECT_DEATH(
      {
        BlockPool pool;
        void* block = pool.take(kLarge);
        pool.give(block, kLarge);
        std::printf("%d", static_cast<volatile unsigned char*>(block)[100]);
      },
      "AddressSanitizer");
}
#endif
