// The operating-system part of loading a module: where its property list is
// kept and how a shared library is opened. module.cpp holds everything else
// and is the same on every system; module_posix.cpp and module_win32.cpp
// implement these functions, one of them per build.
#pragma once

#include <string>

#include "standalone/module.h"

namespace standalone {
namespace platform {

// Whether something exists at `path`.
bool file_exists(const std::string& path);

// The property list that the module at `path` carries (see module_pipl in
// module.h). Throws ModuleError naming the file when it cannot be read.
ModulePipl read_pipl(const std::string& path);

// Opens the library for good: it is never unmapped while the process lives,
// because the parallel-loop runtime inside keeps worker threads running its
// code. Throws ModuleError naming the file and the system's reason.
void* open_library(const std::string& path);

// The address of an exported function, or null when the library has none of
// that name.
void* find_symbol(void* library, const std::string& name);

// Drops the reference that open_library took (the code stays mapped).
void close_library(void* library);

// The module of an installed program (../lib beside it), also when it is
// missing there; "" when this system installs none beside its programs, or
// for a program of the build tree that has none beside it.
std::string installed_module_path();

}  // namespace platform
}  // namespace standalone
