/*
 * Forwards each handle operation to the host's handle suite, held in a local SuiteCache whose
 * destructor releases it on return or exception.
 */
#include "host/host_memory.h"

#include "host/suite_cache.h"
#include "hostapi/pf_suites.h"

namespace {
// The pointer is good only while `suites` lives, so callers keep the cache in a named local.
const PF_HandleSuite1* handle_suite(SuiteCache& suites) {
  return suites.get<PF_HandleSuite1>(kPFHandleSuite, kPFHandleSuiteVersion1);
}
}  // namespace

PF_Handle host_new_handle(PF_InData* in_data, A_u_longlong bytes) {
  SuiteCache suites(in_data->pica_basicP);
  return handle_suite(suites)->host_new_handle(bytes);
}

void* host_lock_handle(PF_InData* in_data, PF_Handle handle) {
  // Tested before the cache is built, so null in gives null out without SuiteUnavailable.
  if (handle == nullptr) return nullptr;
  SuiteCache suites(in_data->pica_basicP);
  return handle_suite(suites)->host_lock_handle(handle);
}

void host_unlock_handle(PF_InData* in_data, PF_Handle handle) {
  SuiteCache suites(in_data->pica_basicP);
  handle_suite(suites)->host_unlock_handle(handle);
}

void host_dispose_handle(PF_InData* in_data, PF_Handle handle) {
  SuiteCache suites(in_data->pica_basicP);
  handle_suite(suites)->host_dispose_handle(handle);
}
