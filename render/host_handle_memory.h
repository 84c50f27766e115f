// The host's handle suite behind the HandleMemory record that the image
// operations and the noise field borrow their memory through.
//
// A suite that the host refuses does not raise here, so that an image
// operation never has an exception pass through it: an allocation or a lock
// then gives null (the operation reports PF_Err_OUT_OF_MEMORY and gives back
// what it holds), an unlock or a dispose does nothing, and `suite_refused` is
// set. The owner of the record raises SuiteUnavailable once it has given
// back everything it holds.
#pragma once

#include "hostapi/pf_effect.h"
#include "imageops/handle_memory.h"

struct HostHandleMemory {
  PF_InData* in_data = nullptr;
  bool suite_refused = false;
};

// A record whose context is `host`; it must not outlive `host`.
HandleMemory host_handle_memory(HostHandleMemory& host);
