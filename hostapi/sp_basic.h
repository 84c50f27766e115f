// The host's basic suite: the table through which every other suite is
// acquired by name and version, and released again.
#pragma once

#include "hostapi/pf_basic.h"

using SPErr = std::int32_t;
#ifdef _WIN32
using SPBoolean = std::int32_t;
#else
using SPBoolean = std::uint8_t;
#endif

constexpr SPErr kSPNoError = 0;
constexpr SPErr kSPSuiteNotFoundError = 0x53214664;  // 'S!Fd'

#define kSPBasicSuite "SP Basic Suite"
#define kSPBasicSuiteVersion 4

struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, std::int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, std::int32_t version);
  UndeclaredCallback IsEqual;
  UndeclaredCallback AllocateBlock;
  UndeclaredCallback FreeBlock;
  UndeclaredCallback ReallocateBlock;
  UndeclaredCallback Undefined;
};
