// The host's handle suite behind the HandleMemory record that the image
// operations and the noise field borrow their memory through.
//
// A suite that the host refuses does not raise here, so that an image
// operation never has an exception pass through it: an allocation or a lock
// then gives null (the operation reports PF_Err_OUT_OF_MEMORY and gives back
// what it holds), and `suite_refused` is set. Giving memory back asks for the
// suite a second time before it gives up; a handle that cannot be unlocked is
// then left to the host rather than disposed of while locked. The owner of
// the record raises SuiteUnavailable once it has given back everything it
// holds.
#pragma once

#include <vector>

#include "hostapi/pf_effect.h"
#include "host/handle_memory.h"

struct HostHandleMemory {
  PF_InData* in_data = nullptr;
  bool suite_refused = false;
  std::vector<PF_Handle> left_locked;  // unlock failed: never disposed of
};

// A record whose context is `host`; it must not outlive `host`.
HandleMemory host_handle_memory(HostHandleMemory& host);
