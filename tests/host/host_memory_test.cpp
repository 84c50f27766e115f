/*
 * Checks the functions that call the host's handle suite through PF_InData, against a suite built
 * on malloc and a fake basic suite. The fixture wires the two together, and the tests compare the
 * calls that reached the handle suite with the acquisitions and releases the basic suite counted.
 */
#include "host/host_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "host/suite_cache.h"
#include "hostapi/pf_suites.h"
#include "tests/host/fake_basic_suite.h"

namespace {
// A handle suite over the C heap that counts its calls.
struct FakeHandles {
  static inline long news = 0, locks = 0, unlocks = 0, disposes = 0;
  static inline std::set<PF_Handle> live;

  static PF_Handle new_handle(A_u_longlong size) {
    ++news;
    // A handle is a heap cell that holds the block's address. Size 0 asks for one byte, since
    // malloc(0) may return null.
    auto* h = new void*(std::malloc(size == 0 ? 1 : size));
    live.insert(h);
    return h;
  }
  static void* lock(PF_Handle h) {
    ++locks;
    return *h;
  }
  static void unlock(PF_Handle) { ++unlocks; }
  static void dispose(PF_Handle h) {
    ++disposes;
    live.erase(h);
    // The block goes first, because its address is read from the cell deleted next.
    std::free(*h);
    delete h;
  }
  static A_u_longlong size(PF_Handle) { return 0; }
};

class HostMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the counts but not live, so a test has to dispose of the handles it makes.
    FakeHandles::news = FakeHandles::locks = FakeHandles::unlocks = FakeHandles::disposes = 0;
    suite = PF_HandleSuite1{FakeHandles::new_handle, FakeHandles::lock, FakeHandles::unlock, FakeHandles::dispose,
                            FakeHandles::size, nullptr};
    fake.provide(kPFHandleSuite, kPFHandleSuiteVersion1, &suite);
    in_data.pica_basicP = const_cast<SPBasicSuite*>(fake.basic());
  }
  FakeBasicSuite fake;
  PF_HandleSuite1 suite{};
  PF_InData in_data{};
};

TEST_F(HostMemoryTest, EachCallAcquiresAndReleasesTheHandleSuiteVersion2) {
  PF_Handle h = host_new_handle(&in_data, 64);
  ASSERT_NE(h, nullptr);
  void* p = host_lock_handle(&in_data, h);
  EXPECT_EQ(p, *h);
  host_unlock_handle(&in_data, h);
  host_dispose_handle(&in_data, h);
  EXPECT_EQ(FakeHandles::news, 1);
  EXPECT_EQ(FakeHandles::locks, 1);
  EXPECT_EQ(FakeHandles::unlocks, 1);
  EXPECT_EQ(FakeHandles::disposes, 1);
  EXPECT_TRUE(FakeHandles::live.empty());
  // One acquisition for each of the four calls: nothing is kept between them.
  EXPECT_EQ(fake.acquired(kPFHandleSuite), 4);
  EXPECT_EQ(fake.outstanding(), 0);
}

TEST_F(HostMemoryTest, LockOfNullHandleMakesNoHostCall) {
  EXPECT_EQ(host_lock_handle(&in_data, nullptr), nullptr);
  EXPECT_EQ(FakeHandles::locks, 0);
  // acquire_calls includes refused requests, so the null handle is caught before the suite is even
  // asked for.
  EXPECT_EQ(fake.acquire_calls(), 0);
}

TEST_F(HostMemoryTest, MissingHandleSuiteRaises516) {
  FakeBasicSuite empty;  // takes over from the fixture's suite
  in_data.pica_basicP = const_cast<SPBasicSuite*>(empty.basic());
  EXPECT_THROW(host_new_handle(&in_data, 8), SuiteUnavailable);
  EXPECT_EQ(FakeHandles::news, 0);
  in_data.pica_basicP = nullptr;
  EXPECT_THROW(host_new_handle(&in_data, 8), SuiteUnavailable);
}
}  // namespace
