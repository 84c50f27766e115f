/*
 * Forwards the four operations of a memory record to the host's handle functions, recovering the
 * host record from the untyped context at each call.
 */
#include "render/host_handle_memory.h"

#include "host/host_memory.h"
#include "host/suite_cache.h"

namespace {

HostHandleMemory& host_of(void* context) { return *static_cast<HostHandleMemory*>(context); }

PF_Handle new_handle(void* context, A_u_longlong bytes) {
  HostHandleMemory& host = host_of(context);
  try {
    return host_new_handle(host.in_data, bytes);
  } catch (const SuiteUnavailable&) {
    // Nothing here clears the flag again, so a refusal still shows after later calls succeed. The
    // null alone could not be told from a plain lack of memory.
    host.suite_refused = true;
    return nullptr;
  }
}

void* lock(void* context, PF_Handle handle) {
  HostHandleMemory& host = host_of(context);
  try {
    return host_lock_handle(host.in_data, handle);
  } catch (const SuiteUnavailable&) {
    host.suite_refused = true;
    return nullptr;
  }
}

void unlock(void* context, PF_Handle handle) {
  HostHandleMemory& host = host_of(context);
  try {
    host_unlock_handle(host.in_data, handle);
  } catch (const SuiteUnavailable&) {
    host.suite_refused = true;
  }
}

void dispose(void* context, PF_Handle handle) {
  HostHandleMemory& host = host_of(context);
  try {
    host_dispose_handle(host.in_data, handle);
  } catch (const SuiteUnavailable&) {
    host.suite_refused = true;
  }
}

}  // namespace

HandleMemory host_handle_memory(HostHandleMemory& host) {
  HandleMemory memory;
  // The callbacks read in_data through this pointer at each call, so it must be set before the
  // first of them.
  memory.context = &host;
  memory.new_handle = new_handle;
  memory.lock = lock;
  memory.unlock = unlock;
  memory.dispose = dispose;
  return memory;
}
