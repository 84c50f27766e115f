/*
 * Probes the processor and the environment; KernelChoice's constructor uses both answers to fill
 * its list and pick a default.
 */
#include "imageops/vector_targets.h"

#include <stdlib.h>

#include <cstring>

// clang before 15 cannot ask for F16C (the ThreadSanitizer build uses it);
// every processor with AVX2 and FMA has it.
#if defined(__clang__) && __clang_major__ < 15
#define VYT_CPU_HAS_F16C() true
#else
#define VYT_CPU_HAS_F16C() __builtin_cpu_supports("f16c")
#endif

VectorTargets runnable_vector_targets() {
  VectorTargets t;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  // Must precede the feature queries in case a static constructor gets here before the runtime has
  // detected the processor.
  __builtin_cpu_init();
  t.ssse3 = __builtin_cpu_supports("ssse3");
  // Each level requires the one below, so without SSSE3 every wider flag stays false too.
  t.sse4 = t.ssse3 && __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
           __builtin_cpu_supports("aes");
  t.avx2 = t.sse4 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma") && VYT_CPU_HAS_F16C();
  t.avx3 = t.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
#endif
  return t;
}

bool plain_loops_from_environment() {
  const char* value = getenv("VYT_SCALAR_SMEAR");
  // Only the exact text "0" is excepted: "00" or "false" still selects the plain loops.
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}
