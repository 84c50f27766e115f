// Memory that an image operation borrows from its caller as handles. In the
// module the caller wraps the host's handle suite; tests pass their own
// allocator. An operation records each handle as soon as it has it, so that
// whatever it obtained can be given back on every path.
#pragma once

#include "hostapi/pf_basic.h"

struct HandleMemory {
  void* context = nullptr;
  PF_Handle (*new_handle)(void* context, A_u_longlong bytes) = nullptr;
  void* (*lock)(void* context, PF_Handle handle) = nullptr;
  void (*unlock)(void* context, PF_Handle handle) = nullptr;
  void (*dispose)(void* context, PF_Handle handle) = nullptr;
};

// One buffer of handle memory, locked while in use.
struct LockedHandle {
  PF_Handle handle = nullptr;
  void* data = nullptr;
};

// A new handle of `bytes` bytes, recorded in `handle` and locked at once
// into `data`. Returns PF_Err_OUT_OF_MEMORY when there is no handle or the
// lock gives no memory; whatever was obtained stays recorded for give_back.
template <class T>
PF_Err obtain(const HandleMemory& memory, A_u_longlong bytes, PF_Handle& handle, T*& data) {
  handle = memory.new_handle(memory.context, bytes);
  if (handle == nullptr) return PF_Err_OUT_OF_MEMORY;
  data = static_cast<T*>(memory.lock(memory.context, handle));
  return data == nullptr ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
}

// Unlocks (when the lock gave memory) and disposes of the handle, if any.
// Each step is forgotten as soon as it is done, so that a second call after
// an exception in the first repeats only what is still outstanding.
template <class T>
void give_back(const HandleMemory& memory, PF_Handle& handle, T*& data) {
  if (handle == nullptr) return;
  if (data != nullptr) {
    memory.unlock(memory.context, handle);
    data = nullptr;
  }
  memory.dispose(memory.context, handle);
  handle = nullptr;
}

// The same for a LockedHandle.
inline PF_Err obtain(const HandleMemory& memory, A_u_longlong bytes, LockedHandle& out) {
  return obtain(memory, bytes, out.handle, out.data);
}

inline void give_back(const HandleMemory& memory, LockedHandle& buffer) {
  give_back(memory, buffer.handle, buffer.data);
}
