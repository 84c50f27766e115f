// How many CPUs this process may use.
#pragma once

namespace tool {

// The CPUs this process may use: those of its affinity mask, or the value of
// SLURM_CPUS_PER_TASK when that is a whole number below it (a Slurm node
// that does not confine its tasks leaves the mask whole); at least 1.
int usable_cpus();

// The rule of usable_cpus() on given facts: `affinity` CPUs in the mask (0
// when unknown) and the text of SLURM_CPUS_PER_TASK (null when unset).
int usable_cpus(int affinity, const char* slurm_cpus_per_task);

}  // namespace tool
