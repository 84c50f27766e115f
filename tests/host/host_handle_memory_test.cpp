// The handle suite behind HandleMemory when the host refuses the suite.
#include "host/host_handle_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostapi/pf_suites.h"

namespace {

// A basic suite whose handle suite can be refused for a range of
// acquisitions (counted from 1).
struct RefusingHost {
  // The suites are tables of plain function pointers, whose lambdas cannot capture an object, so
  // the state they use is static. All RefusingHosts share it, and making a new one resets the
  // counts.
  static inline int acquisitions = 0;
  static inline int refuse_first = 0;
  static inline int refuse_last = -1;
  static inline int news = 0, locks = 0, unlocks = 0, disposes = 0;
  // The one handle given out for every request: a pointer to a pointer to a single byte. The
  // requested size is ignored, so a test must not write through it.
  static inline void* memory[1] = {nullptr};
  static inline char byte = 0;

  RefusingHost() {
    acquisitions = news = locks = unlocks = disposes = 0;
    refuse_first = 0;
    refuse_last = -1;
    memory[0] = &byte;
    suite.host_new_handle = [](A_u_longlong) -> PF_Handle {
      ++news;
      return memory;
    };
    suite.host_lock_handle = [](PF_Handle h) -> void* {
      ++locks;
      return *h;
    };
    suite.host_unlock_handle = [](PF_Handle) { ++unlocks; };
    suite.host_dispose_handle = [](PF_Handle) { ++disposes; };
    basic.AcquireSuite = [](const char* name, A_long, const void** out) -> SPErr {
      ++acquisitions;
      // The call is counted before it is judged, so refused requests use up numbers too. The
      // starting range 0 to -1 refuses nothing.
      if (acquisitions >= refuse_first && acquisitions <= refuse_last) return kSPSuiteNotFoundError;
      if (std::string(name) != kPFHandleSuite) return kSPSuiteNotFoundError;
      *out = &suite;
      return kSPNoError;
    };
    basic.ReleaseSuite = [](const char*, A_long) -> SPErr { return kSPNoError; };
    std::memset(&in_data, 0, sizeof in_data);
    in_data.pica_basicP = &basic;
    host.in_data = &in_data;
  }
  void refuse(int first, int last) {
    // Counts from the requests made so far: after 2 of them, refuse(1, 2) refuses the third and
    // fourth.
    refuse_first = acquisitions + first;
    refuse_last = acquisitions + last;
  }

  static inline PF_HandleSuite1 suite{};
  SPBasicSuite basic{};
  PF_InData in_data;
  HostHandleMemory host;
};

TEST(HostHandleMemory, ARefusedSuiteGivesNoMemoryInsteadOfRaising) {
  RefusingHost h;
  const HandleMemory memory = host_handle_memory(h.host);
  LockedHandle buffer;
  h.refuse(1, 1);
  EXPECT_EQ(obtain(memory, 16, buffer), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(buffer.handle, nullptr);
  EXPECT_TRUE(h.host.suite_refused);

  RefusingHost again;
  const HandleMemory memory2 = host_handle_memory(again.host);
  again.refuse(2, 2);  // the lock
  EXPECT_EQ(obtain(memory2, 16, buffer), PF_Err_OUT_OF_MEMORY);
  // The handle was made but never locked, so giving it back must dispose of it without an unlock.
  give_back(memory2, buffer);
  EXPECT_EQ(RefusingHost::disposes, 1);
  EXPECT_EQ(RefusingHost::unlocks, 0);
}

TEST(HostHandleMemory, GivingBackAsksForTheSuiteTwice) {
  RefusingHost h;
  const HandleMemory memory = host_handle_memory(h.host);
  LockedHandle buffer;
  ASSERT_EQ(obtain(memory, 16, buffer), PF_Err_NONE);
  h.refuse(1, 1);  // the unlock's first request
  give_back(memory, buffer);
  EXPECT_EQ(RefusingHost::unlocks, 1);
  EXPECT_EQ(RefusingHost::disposes, 1);
  // The second request succeeds and the memory is returned, yet the refusal stays on record.
  EXPECT_TRUE(h.host.suite_refused);
}

TEST(HostHandleMemory, AHandleThatCannotBeUnlockedIsNeverDisposedOfLocked) {
  RefusingHost h;
  const HandleMemory memory = host_handle_memory(h.host);
  LockedHandle buffer;
  ASSERT_EQ(obtain(memory, 16, buffer), PF_Err_NONE);
  // A third request would be granted, so the zero disposals below show that disposal is held back
  // because the handle is still locked, not because the suite is refused.
  h.refuse(1, 2);  // both requests of the unlock
  give_back(memory, buffer);
  EXPECT_EQ(RefusingHost::unlocks, 0);
  EXPECT_EQ(RefusingHost::disposes, 0);
  EXPECT_TRUE(h.host.suite_refused);
  EXPECT_TRUE(h.host.left_locked.empty());
}

}  // namespace
