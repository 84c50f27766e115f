/*
 * Acquires host suites on request, keeps them in a fixed set of slots and releases them, newest
 * first, on destruction.
 */
#include "host/suite_cache.h"

#include <cstring>

SuiteCache::SuiteCache(const SPBasicSuite* basic) : basic_(basic) {
  if (basic_ == nullptr) throw SuiteUnavailable{};
}

SuiteCache::~SuiteCache() {
  while (used_ > 0) {
    --used_;
    basic_->ReleaseSuite(slots_[used_].name, slots_[used_].version);
  }
}

const void* SuiteCache::acquire(const char* name, A_long version) {
  for (std::size_t i = 0; i < used_; ++i) {
    if (slots_[i].version == version && std::strcmp(slots_[i].name, name) == 0) return slots_[i].suite;
  }
  // Checked before AcquireSuite: a suite without a slot would never be released by the destructor.
  if (used_ == slots_.size()) throw SuiteUnavailable{};
  const void* suite = nullptr;
  const SPErr err = basic_->AcquireSuite(name, version, &suite);
  if (err != kSPNoError) throw SuiteUnavailable{};
  if (suite == nullptr) {
    // Acquired as far as the host is concerned, but unusable: give it back.
    basic_->ReleaseSuite(name, version);
    throw SuiteUnavailable{};
  }
  // The slot keeps the caller's name pointer for the later release, so the text must outlive the
  // cache.
  slots_[used_++] = Slot{name, version, suite};
  return suite;
}
