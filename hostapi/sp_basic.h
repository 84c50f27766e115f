// The host's basic suite: the table through which every other suite is
// acquired by name and version, and released again.
#pragma once

#include "hostapi/pf_basic.h"

using SPErr = A_long;
constexpr SPErr kSPNoError = 0;
constexpr SPErr kSPSuiteNotFoundError = 0x21216666;  // '!!ff'

struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, A_long version);
};
