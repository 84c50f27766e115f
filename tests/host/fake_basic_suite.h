// A basic suite for tests of host/: it hands out the suites registered with
// it, counts acquisitions and releases per name, and can refuse a suite.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "hostapi/sp_basic.h"

class FakeBasicSuite {
 public:
  FakeBasicSuite() {
    current_ = this;
    basic_.AcquireSuite = [](const char* name, A_long version, const void** suite) {
      return current_->acquire(name, version, suite);
    };
    basic_.ReleaseSuite = [](const char* name, A_long version) { return current_->release(name, version); };
  }
  ~FakeBasicSuite() { current_ = nullptr; }
  FakeBasicSuite(const FakeBasicSuite&) = delete;
  FakeBasicSuite& operator=(const FakeBasicSuite&) = delete;

  const SPBasicSuite* basic() const { return &basic_; }

  // The suite handed out for name and version; null hands out a null suite
  // with success, which the caller must still treat as missing.
  void provide(const std::string& name, A_long version, const void* suite) { suites_[{name, version}] = suite; }

  long acquired(const std::string& name) const { return count(acquired_, name); }
  long released(const std::string& name) const { return count(released_, name); }
  long outstanding() const {
    long n = 0;
    for (const auto& [name, c] : acquired_) n += c;
    for (const auto& [name, c] : released_) n -= c;
    return n;
  }
  long acquire_calls() const {
    long n = 0;
    for (const auto& [name, c] : acquired_) n += c;
    return n + refused_;
  }

 private:
  static long count(const std::map<std::string, long>& m, const std::string& name) {
    const auto it = m.find(name);
    return it == m.end() ? 0 : it->second;
  }
  SPErr acquire(const char* name, A_long version, const void** suite) {
    const auto it = suites_.find({name, version});
    if (it == suites_.end()) {
      ++refused_;
      *suite = nullptr;
      return kSPSuiteNotFoundError;
    }
    ++acquired_[name];
    *suite = it->second;
    return kSPNoError;
  }
  SPErr release(const char* name, A_long) {
    ++released_[name];
    return kSPNoError;
  }

  static inline FakeBasicSuite* current_ = nullptr;
  SPBasicSuite basic_{};
  std::map<std::pair<std::string, A_long>, const void*> suites_;
  std::map<std::string, long> acquired_;
  std::map<std::string, long> released_;
  long refused_ = 0;
};
