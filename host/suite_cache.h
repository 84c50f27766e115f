// Access to the host's suites. A SuiteCache is a scope: the first request for
// a suite acquires it from the basic suite, later requests reuse it, and the
// end of the scope releases every suite acquired in it, also while an
// exception passes.
#pragma once

#include <array>

#include "hostapi/pf_basic.h"
#include "hostapi/sp_basic.h"

// Raised when the basic suite is missing or a suite cannot be had; carries
// PF_Err_BAD_CALLBACK_PARAM. The entry point turns it into
// PF_Err_INTERNAL_STRUCT_DAMAGED.
struct SuiteUnavailable {
  PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
};

class SuiteCache {
 public:
  explicit SuiteCache(const SPBasicSuite* basic);
  ~SuiteCache();
  SuiteCache(const SuiteCache&) = delete;
  SuiteCache& operator=(const SuiteCache&) = delete;

  template <class Suite>
  const Suite* get(const char* name, A_long version) {
    return static_cast<const Suite*>(acquire(name, version));
  }

 private:
  const void* acquire(const char* name, A_long version);

  struct Slot {
    const char* name;
    A_long version;
    const void* suite;
  };
  const SPBasicSuite* basic_;
  std::array<Slot, 8> slots_{};
  std::size_t used_ = 0;
};
