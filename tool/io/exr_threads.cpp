/*
 * Sizes OpenEXR's process-wide thread pool.
 */
#include <ImfThreading.h>

#include "tool/io/image_io.h"

namespace tool {

// 1 or less becomes 0: no workers, the calling thread works.
void set_exr_threads(int threads) { Imf::setGlobalThreadCount(threads > 1 ? threads : 0); }

}  // namespace tool
