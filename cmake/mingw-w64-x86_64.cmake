# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (the POSIX
# thread model, which the C++ threads and OpenMP of the module need).
#
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
#
# Programs of the build run under Wine when it is installed (tests, test
# discovery); the build itself never needs it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VYT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VYT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VYT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VYT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VYT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VYT_WINE NAMES wine64 wine)
if(VYT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VYT_WINE})
endif()
