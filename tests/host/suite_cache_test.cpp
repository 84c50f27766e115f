/*
 * Checks that SuiteCache acquires a suite when it is first asked for, reuses it, and releases what
 * it holds when it goes out of scope, by a normal exit or an exception. FakeBasicSuite supplies
 * the suites and counts both sides.
 */
#include "host/suite_cache.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/host/fake_basic_suite.h"

namespace {
// Only the addresses matter: they stand in for suites and show which one was handed out.
const int kSuiteA = 1;
const int kSuiteB = 2;

class SuiteCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.provide("A", 1, &kSuiteA);
    fake.provide("B", 3, &kSuiteB);
    fake.provide("Null", 1, nullptr);
  }
  FakeBasicSuite fake;
};

TEST_F(SuiteCacheTest, AcquiresOnFirstRequestReusesAndReleasesAtScopeEnd) {
  {
    SuiteCache suites(fake.basic());
    EXPECT_EQ(fake.acquire_calls(), 0);
    EXPECT_EQ(suites.get<int>("A", 1), &kSuiteA);
    // Answered from the cache, which is why the count for A stays at 1 below.
    EXPECT_EQ(suites.get<int>("A", 1), &kSuiteA);
    EXPECT_EQ(suites.get<int>("B", 3), &kSuiteB);
    EXPECT_EQ(fake.acquired("A"), 1);
    EXPECT_EQ(fake.acquired("B"), 1);
    EXPECT_EQ(fake.released("A"), 0);
  }
  EXPECT_EQ(fake.released("A"), 1);
  EXPECT_EQ(fake.released("B"), 1);
  EXPECT_EQ(fake.outstanding(), 0);
}

TEST_F(SuiteCacheTest, ReleasesEverythingWhenAnExceptionPasses) {
  EXPECT_THROW(
      {
        SuiteCache suites(fake.basic());
        suites.get<int>("A", 1);
        suites.get<int>("B", 3);
        throw std::runtime_error("leaving the scope");
      },
      std::runtime_error);
  // The exception leaves the scope with A and B held, so the cache's destructor has to release
  // both.
  EXPECT_EQ(fake.outstanding(), 0);
}

TEST_F(SuiteCacheTest, NullBasicSuiteRaises516) {
  try {
    SuiteCache suites(nullptr);
    FAIL() << "no exception";
  } catch (const SuiteUnavailable& e) {
    EXPECT_EQ(e.err, PF_Err_BAD_CALLBACK_PARAM);
  }
}

TEST_F(SuiteCacheTest, MissingSuiteRaises516AndReleasesTheOthers) {
  struct Case {
    const char* name;
    A_long version;
  };
  // Unknown name, known name at another version, and a suite handed out as null.
  for (const Case& c : {Case{"Unknown", 1}, Case{"A", 2}, Case{"Null", 1}}) {
    SCOPED_TRACE(c.name);
    PF_Err err = PF_Err_NONE;
    try {
      SuiteCache suites(fake.basic());
      // Held before the failing request, so that there is something to release.
      suites.get<int>("A", 1);
      suites.get<int>(c.name, c.version);
    } catch (const SuiteUnavailable& e) {
      err = e.err;
    }
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    // The fake counts the null suite as acquired, so reaching 0 in that case means it was released
    // as well.
    EXPECT_EQ(fake.outstanding(), 0);
  }
}

TEST_F(SuiteCacheTest, SameNameAtTwoVersionsIsTwoSuites) {
  const int other = 3;
  fake.provide("A", 2, &other);
  {
    SuiteCache suites(fake.basic());
    EXPECT_EQ(suites.get<int>("A", 1), &kSuiteA);
    EXPECT_EQ(suites.get<int>("A", 2), &other);
    // The fake counts by name alone, so both versions add to A.
    EXPECT_EQ(fake.acquired("A"), 2);
  }
  EXPECT_EQ(fake.released("A"), 2);
}
}  // namespace
