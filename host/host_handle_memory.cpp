/*
 * Adapts the host_*_handle functions to the function pointers of HandleMemory, with the
 * HostHandleMemory record travelling as the context pointer. SuiteUnavailable is caught in each
 * callback and becomes a null result or a flag. unlock and dispose share left_locked, so a handle
 * must be unlocked before it is disposed of.
 */
#include "host/host_handle_memory.h"

#include <algorithm>

#include "host/host_memory.h"
#include "host/suite_cache.h"

namespace {

HostHandleMemory& host_of(void* context) { return *static_cast<HostHandleMemory*>(context); }

PF_Handle new_handle(void* context, A_u_longlong bytes) {
  HostHandleMemory& host = host_of(context);
  try {
    return host_new_handle(host.in_data, bytes);
  } catch (const SuiteUnavailable&) {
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

// Runs a giving-back call, asking for the suite once more if the host refused
// it. Returns false when the call could not be made.
template <class Call>
bool give_back_call(HostHandleMemory& host, Call call) {
  // A refusal stays noted in suite_refused even when the second attempt succeeds.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      call();
      return true;
    } catch (const SuiteUnavailable&) {
      host.suite_refused = true;
    }
  }
  return false;
}

void unlock(void* context, PF_Handle handle) {
  HostHandleMemory& host = host_of(context);
  // give_back goes on to dispose whatever happened here, so the failure is recorded where dispose
  // will look.
  if (!give_back_call(host, [&] { host_unlock_handle(host.in_data, handle); })) host.left_locked.push_back(handle);
}

void dispose(void* context, PF_Handle handle) {
  HostHandleMemory& host = host_of(context);
  auto locked = std::find(host.left_locked.begin(), host.left_locked.end(), handle);
  // Still locked: strike it off and skip the host call, so that a later handle of equal value is
  // disposed of normally.
  if (locked != host.left_locked.end()) {
    host.left_locked.erase(locked);
    return;
  }
  give_back_call(host, [&] { host_dispose_handle(host.in_data, handle); });
}

}  // namespace

HandleMemory host_handle_memory(HostHandleMemory& host) {
  HandleMemory memory;
  memory.context = &host;
  memory.new_handle = new_handle;
  memory.lock = lock;
  memory.unlock = unlock;
  memory.dispose = dispose;
  return memory;
}
