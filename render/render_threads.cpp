/*
 * Keeps one atomic count of the running renders and sets the calling thread's OpenMP thread count
 * from it while a RenderThreads object lives.
 */
#include "render/render_threads.h"

#include <omp.h>

#include <atomic>

namespace {

std::atomic<int> renders_in_flight{0};

}  // namespace

RenderThreads::RenderThreads() : before_(omp_get_max_threads()) {
  const int renders = renders_in_flight.fetch_add(1) + 1;
  share_ = share(before_, renders);
  omp_set_num_threads(share_);
}

RenderThreads::~RenderThreads() {
  omp_set_num_threads(before_);
  renders_in_flight.fetch_sub(1);
}

int RenderThreads::share(int available, int renders) {
  if (available < 1) available = 1;
  if (renders < 1) renders = 1;
  // Rounds to nearest in integers: 8 threads over 3 renders give 19 / 6 = 3.
  const int nearest = (2 * available + renders) / (2 * renders);
  return nearest > 0 ? nearest : 1;
}
