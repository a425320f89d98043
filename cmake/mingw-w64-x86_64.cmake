# Cross build for 64-bit Windows with Debian's mingw-w64. The -posix compilers carry the winpthreads
# thread model; the win32 ones have no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUINDLE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUINDLE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUINDLE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUINDLE_MINGW_PREFIX}-windres)
set(CMAKE_AR ${QUINDLE_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUINDLE_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot and from the codec libraries built into
# QUINDLE_WINDOWS_DEPS; programs (cmake, node, python) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUINDLE_MINGW_PREFIX})
if(DEFINED QUINDLE_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUINDLE_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only, so each .exe runs without DLLs beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# The C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs and build-time helpers run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
