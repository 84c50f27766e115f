// The standard 32-bit Mersenne Twister: seeded and drawn exactly as
// std::mt19937, with a skip that passes over draws without making them (the
// state is advanced a block at a time, in loops that the compiler turns into
// vector code, and the outputs passed over are never tempered). The noise
// grid skips the draws of the cells it does not keep this way.
#pragma once

#include <cstdint>

class Twister {
 public:
  explicit Twister(std::uint32_t seed) {
    state_[0] = seed;
    for (std::uint32_t i = 1; i < kSize; ++i) state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + i;
  }

  // The next output.
  std::uint32_t operator()() {
    if (next_ == kSize) twist();
    std::uint32_t y = state_[next_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    return y ^ (y >> 18);
  }

  // As `draws` calls of operator() whose outputs are thrown away.
  void skip(unsigned long long draws) {
    while (draws > kSize - next_) {
      draws -= kSize - next_;
      twist();
    }
    next_ += static_cast<std::uint32_t>(draws);
  }

 private:
  static constexpr std::uint32_t kSize = 624;

  static std::uint32_t mix(std::uint32_t far, std::uint32_t word, std::uint32_t next_word) {
    const std::uint32_t y = (word & 0x80000000u) | (next_word & 0x7fffffffu);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
  }

  // The next block of 624 words. Each loop reads only words it has not
  // written yet or wrote at least 227 words before, so it runs as vectors.
  void twist() {
    std::uint32_t* s = state_;
    for (std::uint32_t i = 0; i < kSize - 397; ++i) s[i] = mix(s[i + 397], s[i], s[i + 1]);
    for (std::uint32_t i = kSize - 397; i < kSize - 1; ++i) s[i] = mix(s[i - (kSize - 397)], s[i], s[i + 1]);
    s[kSize - 1] = mix(s[396], s[kSize - 1], s[0]);
    next_ = 0;
  }

  std::uint32_t state_[kSize];
  std::uint32_t next_ = kSize;
};
