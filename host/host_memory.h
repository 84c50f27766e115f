// Host memory as handles, through the host's "PF Handle Suite". Each call
// acquires the suite for itself and releases it before returning; a suite
// that cannot be had raises SuiteUnavailable.
#pragma once

#include "hostapi/pf_effect.h"

// A new handle of `bytes` bytes, or null when the host has no memory.
PF_Handle host_new_handle(PF_InData* in_data, A_u_longlong bytes);
// The handle's memory, locked; null for a null handle (without a host call)
// or when the host cannot lock it.
void* host_lock_handle(PF_InData* in_data, PF_Handle handle);
void host_unlock_handle(PF_InData* in_data, PF_Handle handle);
void host_dispose_handle(PF_InData* in_data, PF_Handle handle);
