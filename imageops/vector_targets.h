// Which of the vector instruction sets that the kernels are compiled for
// (Highway's x86 targets) this processor runs, and whether the environment
// asks for the plain loops instead. Shared by every file of kernels, so that
// they choose alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>

struct VectorTargets {
  bool avx3 = false;  // AVX-512 F, VL, DQ and BW, with everything AVX2 needs
  bool avx2 = false;  // AVX2, BMI, BMI2, FMA and F16C, with everything SSE4 needs
  bool sse4 = false;  // SSE4.2, PCLMUL and AES, with SSSE3
  bool ssse3 = false;

  // Whether the target of Highway's name ("AVX3", "AVX2", "SSE4", "SSSE3")
  // runs here.
  bool runs(const char* target) const {
    return (avx3 && std::strcmp(target, "AVX3") == 0) || (avx2 && std::strcmp(target, "AVX2") == 0) ||
           (sse4 && std::strcmp(target, "SSE4") == 0) || (ssse3 && std::strcmp(target, "SSSE3") == 0);
  }
};

// The feature lists are those that Highway builds each target with; none is
// set on other processors than x86.
VectorTargets runnable_vector_targets();

// True when the environment variable VYT_SCALAR_SMEAR is set to anything but
// "0" or empty: the smear and the turn then use their plain loops. Each
// kernel family reads it once, when its kernels are first asked for.
bool plain_loops_from_environment();

// The choice among the kernels of one family (a struct of function pointers
// with the `name` of its target): the vector kernels of every target that
// was compiled and runs here, widest first, then the plain ones. The widest
// is used unless the environment asks for the plain loops when the choice is
// made (its first use) or a test forces another.
template <class Kernels>
class KernelChoice {
 public:
  // `compiled`: one entry per compiled vector target, widest first.
  KernelChoice(std::initializer_list<Kernels> compiled, const Kernels& plain) {
    const VectorTargets cpu = runnable_vector_targets();
    for (const Kernels& k : compiled) {
      if (cpu.runs(k.name) && count_ + 1 < kMost) list_[count_++] = k;
    }
    list_[count_++] = plain;
    chosen_ = plain_loops_from_environment() ? &list_[count_ - 1] : &list_[0];
  }

  const Kernels* runnable(std::size_t* count) const {
    *count = count_;
    return list_;
  }
  const Kernels& current() const {
    const Kernels* forced = forced_.load(std::memory_order_relaxed);
    return forced != nullptr ? *forced : *chosen_;
  }
  void force(const Kernels* kernels) { forced_.store(kernels, std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kMost = 6;
  Kernels list_[kMost];
  std::size_t count_ = 0;
  const Kernels* chosen_ = nullptr;
  std::atomic<const Kernels*> forced_{nullptr};
};
