// Setting a variable of the test program's environment, on every system.
#pragma once

#include <cstdlib>

namespace vyt_test {

// Sets `name` to `value`, or removes it when `value` is null.
inline void set_environment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

}  // namespace vyt_test
