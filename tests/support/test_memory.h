// Handle memory for tests of the image operations: plain heap memory with
// accounting, and a way to make the Nth allocation or lock fail.
#pragma once

#include <cstdlib>
#include <cstring>
#include <set>

#include "host/handle_memory.h"

class TestMemory {
 public:
  // 1-based number of the new_handle call that returns null; 0 = none.
  int fail_new_at = 0;
  // 1-based number of the lock call that returns null; 0 = none.
  int fail_lock_at = 0;
  // When 0 to 255, every new block is filled with this byte, so that a test
  // sees which bytes a function wrote.
  int fill_new_with = -1;

  int new_calls = 0;
  int lock_calls = 0;
  int unlock_calls = 0;
  int dispose_calls = 0;

  HandleMemory memory() {
    HandleMemory m;
    m.context = this;
    m.new_handle = [](void* c, A_u_longlong bytes) { return static_cast<TestMemory*>(c)->new_handle(bytes); };
    m.lock = [](void* c, PF_Handle h) { return static_cast<TestMemory*>(c)->lock(h); };
    m.unlock = [](void* c, PF_Handle h) { static_cast<TestMemory*>(c)->unlock(h); };
    m.dispose = [](void* c, PF_Handle h) { static_cast<TestMemory*>(c)->dispose(h); };
    return m;
  }

  // Every handle disposed of and every lock undone.
  bool balanced() const { return live_.empty() && locked_.empty() && !disposed_locked_; }
  std::size_t live() const { return live_.size(); }

  ~TestMemory() {
    for (PF_Handle h : live_) {
      std::free(*h);
      delete h;
    }
  }

 private:
  PF_Handle new_handle(A_u_longlong bytes) {
    if (++new_calls == fail_new_at) return nullptr;
    auto* h = new void*(std::malloc(bytes == 0 ? 1 : bytes));
    if (fill_new_with >= 0 && *h != nullptr) std::memset(*h, fill_new_with, bytes);
    live_.insert(h);
    return h;
  }
  void* lock(PF_Handle h) {
    if (++lock_calls == fail_lock_at) return nullptr;
    if (live_.count(h) == 0) std::abort();
    locked_.insert(h);
    return *h;
  }
  void unlock(PF_Handle h) {
    ++unlock_calls;
    if (locked_.erase(h) == 0) std::abort();
  }
  void dispose(PF_Handle h) {
    ++dispose_calls;
    if (live_.erase(h) == 0) std::abort();
    if (locked_.erase(h) != 0) disposed_locked_ = true;
    std::free(*h);
    delete h;
  }

  std::set<PF_Handle> live_;
  std::set<PF_Handle> locked_;
  bool disposed_locked_ = false;
};
