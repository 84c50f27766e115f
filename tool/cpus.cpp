/*
 * Derives a thread count from the affinity mask, lowered by Slurm's figure where that is smaller.
 */
#include "tool/cpus.h"

#include <sched.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace tool {

int usable_cpus(int affinity, const char* slurm_cpus_per_task) {
  int cpus = affinity > 0 ? affinity : static_cast<int>(std::thread::hardware_concurrency());
  if (slurm_cpus_per_task != nullptr) {
    char* end = nullptr;
    const long slurm = std::strtol(slurm_cpus_per_task, &end, 10);
    // The whole text must be a number: of 16 CPUs, "4" leaves 4, while "4x", "0" and "32" leave
    // 16.
    if (end != slurm_cpus_per_task && *end == '\0' && slurm >= 1 && (cpus < 1 || slurm < cpus))
      cpus = static_cast<int>(slurm);
  }
  return cpus < 1 ? 1 : cpus;
}

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int affinity = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  return usable_cpus(affinity, std::getenv("SLURM_CPUS_PER_TASK"));
}

}  // namespace tool
